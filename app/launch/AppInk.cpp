#include "app/launch/AppInk.h"

#include <filesystem>
#include <optional>

#include "app/ink/InkPen.h"
#include "app/ink/ui/WaylandInk.h"
#include "app/pages/Permissions.h"

namespace lumra::wiring {

namespace fs = std::filesystem;

InkDesk& startInkDesk(std::shared_ptr<Dictation> engine) {
    std::weak_ptr<Dictation> weak = engine;
    InkDesk::Engine e;
    e.inkActivity = [weak] {
        if (auto d = weak.lock()) d->inkActivity();
    };
    e.takeDir = [weak]() -> std::optional<fs::path> {
        auto d = weak.lock();
        return d ? d->takeDir() : std::nullopt;
    };
    e.continuesTake = [weak] {
        auto d = weak.lock();
        return d && d->continuesTake();
    };
    e.isCapturing = [weak] {
        auto d = weak.lock();
        return d && d->isCapturing();
    };
    e.timelineShift = [weak] {
        auto d = weak.lock();
        return d ? d->timelineShift() : 0.0;
    };
    e.orbWindow = [weak] {
        auto d = weak.lock();
        return d ? d->windowID() : 0u;
    };
    e.notice = [weak](const std::string& text, bool error) {
        if (auto d = weak.lock()) d->showNotice(text, error);
    };
    auto& started = InkDesk::start(std::move(e));
    // Where stills come only through the desktop's portal, Settings says what it gives.
    if (WaylandInk::session()) Permissions::setScreenCheck([] { return WaylandInk::stillsAllowed(); });
    auto previous = engine->onStateChange;
    engine->onStateChange = [previous](Dictation::State state) {
        if (previous) previous(state);
        if (state == Dictation::State::starting)
            InkPen::shared().captureStarting();
        else if (state != Dictation::State::recording)
            InkPen::shared().captureLeft();
    };
    return started;
}

}  // namespace lumra::wiring
