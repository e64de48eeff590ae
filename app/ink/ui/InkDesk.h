#pragma once
// The ink of the running app: one overlay per screen (rebuilt when the
// screens change), the pen routed to them, the ink capture's view of the
// screens, the windows under a stroke and the stills, and the capture
// engine's states followed. Main thread; made once after the application.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "app/ink/InkStore.h"
#include "app/ink/ui/OverlayWindow.h"

namespace lumra {

class InkDesk : public QObject {
public:
    // What the ink asks of the capture engine.
    struct Engine {
        std::function<void()> inkActivity;
        std::function<std::optional<std::filesystem::path>()> takeDir;
        std::function<bool()> continuesTake;
        std::function<bool()> isCapturing;
        std::function<double()> timelineShift;
        std::function<std::uint32_t()> orbWindow;
        std::function<void(const std::string& text, bool error)> notice;
    };

    // The app's desk (app/launch/AppInk.h wires it to the capture engine).
    static InkDesk& start(Engine engine);
    static InkDesk* current();

    void rebuild();
    const std::vector<std::shared_ptr<OverlayWindow>>& overlays() const { return overlays_; }

    // The screens as the ink capture sees them (y upwards from the primary
    // screen's bottom), and the flip between root and screen coordinates.
    static std::vector<InkScreen> screens();
    static double flipHeight();
    // The desktop's windows front to back for the rules of the window under
    // a stroke, the root standing for the desktop at the back.
    static std::optional<std::vector<WindowUnder::Window>> windowList();

private:
    explicit InkDesk(Engine engine);
    void capture(StillJob job, std::function<void(StillResult)> done);
    std::shared_ptr<const Raster> inkLayer(std::uint32_t displayID) const;

    Engine engine_;
    std::vector<std::shared_ptr<OverlayWindow>> overlays_;
    bool shaped_ = false;
};

}  // namespace lumra
