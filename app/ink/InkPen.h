#pragma once
// The pen as the app drives it: the pen keys' begin, move, end, undo and
// clear, and the capture engine's state changes, routed to the overlay under
// the pointer, the annotation log and the ink capture. Main thread only.
//
// Points are X root-window coordinates in pixels (origin top-left), as the
// pointer reports them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/session/StrokeRecord.h"

namespace lumra {

class InkStore;
class AnnotationLog;

// One screen's overlay as the pen uses it.
class PenSurface {
public:
    virtual ~PenSurface() = default;
    virtual bool containsRoot(double x, double y) const = 0;
    virtual void orderFront() = 0;
    // `at`: when the pen went down or up, on the Clock.
    virtual void beginStroke(double x, double y, double at) = 0;
    virtual void extendStroke(double x, double y) = 0;
    virtual void endStroke(double at) = 0;
    // Takes back the newest stroke on screen (and the log's newest record);
    // false when the view had none.
    virtual bool undo() = 0;
    virtual void clear() = 0;
    virtual bool hasInk() const = 0;
    virtual void resetFadeClock() = 0;
    virtual std::uint32_t windowID() const = 0;
};

class InkPen {
public:
    struct Engine {
        std::function<void()> inkActivity;
        std::function<std::optional<std::filesystem::path>()> takeDir;
        std::function<bool()> continuesTake;
        std::function<bool()> isCapturing;
        std::function<bool()> screenAccess;
    };

    static InkPen& shared();
    InkPen(std::shared_ptr<InkStore> store, AnnotationLog& log);

    void setEngine(Engine engine) { engine_ = std::move(engine); }
    // The overlays, one per screen, in the screens' order. Replacing them
    // drops the old ones with their ink.
    void setSurfaces(std::vector<std::shared_ptr<PenSurface>> surfaces);
    const std::vector<std::shared_ptr<PenSurface>>& surfaces() const { return surfaces_; }
    std::vector<std::uint32_t> windowIDs() const;

    // `at`: the input event's time on the Clock; now where it has none.
    void penBegin(double x, double y, std::optional<double> at = std::nullopt);
    void penMove(double x, double y);
    void penEnd(std::optional<double> at = std::nullopt);
    void penUndo();
    void penClear();
    void fadeSettingChanged();
    void clearAll();

    // The engine entered its starting state.
    void captureStarting();
    // The engine entered a state other than starting and recording.
    void captureLeft();

    int stretchStrokes() const { return stretchStrokes_; }

private:
    void commitStroke();
    bool capturing() const { return engine_.isCapturing && engine_.isCapturing(); }

    std::shared_ptr<InkStore> store_;
    AnnotationLog& log_;
    Engine engine_;
    std::vector<std::shared_ptr<PenSurface>> surfaces_;
    std::weak_ptr<PenSurface> penView_;
    std::vector<std::weak_ptr<PenSurface>> penViews_;
    std::optional<std::filesystem::path> penTakeDir_;
    std::optional<double> lastCommitted_;
    int stretchStrokes_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
