#pragma once
// The orb as the capture engine drives it: its looks, its notices, the command
// bar with the pause chooser, parking and docking. The orb's views implement
// this; the engine and its tests only see the surface below. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumra {

// A view the orb can be docked into (the welcome window's place for it),
// opaque to the engine and its tests: the window that docks the orb and the
// orb's views agree on what it points at (the host widget); nothing else
// looks inside, so the engine's surfaces need no toolkit header.
class DockHost {
public:
    DockHost() = default;
    explicit DockHost(void* view) : view_(view) {}
    void* view() const { return view_; }
    explicit operator bool() const { return view_ != nullptr; }

private:
    void* view_ = nullptr;
};

class VoiceSphere {
public:
    virtual ~VoiceSphere() = default;

    // (agent id, label) pairs offered on the command bar.
    using AgentOffer = std::pair<std::string, std::string>;

    // Set by the capture engine; each optional, called on the main thread.
    std::function<void()> onPointerUp;
    std::function<void()> onResume;
    std::function<void()> onCopy;
    std::function<void()> onCancel;
    std::function<void()> onSave;
    std::function<void(const std::string& agentID)> onSend;
    std::function<void()> onPaste;
    std::function<void()> onSecondaryClick;

    virtual void present() = 0;
    // Recording, processing and resting looks.
    virtual void speaking() = 0;
    virtual void processing() = 0;
    virtual void rest() = 0;
    // 0…1.
    virtual void setLevel(double level) = 0;
    // A short caption ("Recording", "Stopped", "Paused").
    virtual void say(const std::string& text, bool urgent) = 0;
    // A notice; an error notice stays until the person acts.
    virtual void announce(const std::string& text, bool error) = 0;
    virtual bool holdsNotice() const = 0;
    virtual void personActed(double eventTime) = 0;
    // Switches to the command bar: agents offered, the paste label (none: no
    // paste offer), whether resume is offered, whether the check option shows.
    virtual void chooser(const std::vector<AgentOffer>& agents, const std::optional<std::string>& paste, bool resume,
                         bool check) = 0;
    virtual void setParked(bool parked, const std::string& reason) = 0;
    virtual bool parked() const = 0;
    virtual void showRing() = 0;
    // Moves the orb into a host view (the welcome window); its clicks go to
    // `clicks`, which answers whether it took them. undock() returns it to its panel.
    virtual void dock(DockHost host, std::function<bool()> clicks) {
        (void)host;
        (void)clicks;
    }
    virtual void undock() {}
    virtual std::uint32_t windowID() const = 0;
    virtual double particleClock() const = 0;

    // A level in dB as the orb shows it: (db + 46) / 26 clamped to 0…1, to the power 0.75.
    static double speechLevel(double db) {
        if (!std::isfinite(db)) return 0;
        double x = std::clamp((db + 46.0) / 26.0, 0.0, 1.0);
        return std::pow(x, 0.75);
    }
};

}  // namespace lumra
