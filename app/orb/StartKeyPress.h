#pragma once
// The press rules of a start key watched through modifier-flag changes (Fn,
// Option or Command): a tap toggles a capture, a hold of a holding key
// captures while it stays down, anything else during the press spoils it.
// A plain value: each event's facts go in, an action comes out. Times are
// seconds on the monotonic clock; only differences matter.

#include <cstdint>
#include <optional>

#include "app/orb/KeyTypes.h"

namespace lumra {

struct StartKeyPress {
    static constexpr double limit = 0.5;
    static constexpr double travel = 6;
    static constexpr double orbDelay = 0.2;
    static constexpr int heldAloneHints = 3;
    // The Fn key and the globe key.
    static bool isFnKeyCode(std::int64_t code) { return code == 63 || code == 179; }

    struct Action {
        enum class Kind { holdEnd, none, toggle, heldAlone, blocked, holdStart };
        Kind kind = Kind::none;
        HoldEnd end = HoldEnd::tap;  // for holdEnd
        bool operator==(const Action& o) const { return kind == o.kind && (kind != Kind::holdEnd || end == o.end); }
        static Action none() { return {}; }
        static Action toggle() { return {Kind::toggle}; }
        static Action heldAlone() { return {Kind::heldAlone}; }
        static Action blocked() { return {Kind::blocked}; }
        static Action holdStart() { return {Kind::holdStart}; }
        static Action holdEnded(HoldEnd e) { return {Kind::holdEnd, e}; }
    };
    struct Step {
        Action action;
        bool swallow = false;
        bool operator==(const Step&) const = default;
    };

    HoldKey key = HoldKey::off;
    DrawKey drawKey = DrawKey::control;
    bool holds = false;
    bool isDown = false;
    double downAt = 0;
    std::optional<KeyPoint> downPointer;
    bool spoiled = false;
    bool blocked = false;
    bool drawKeyAllowed = false;
    bool swallowing = false;
    bool isHolding = false;

    StartKeyPress() = default;
    StartKeyPress(HoldKey key, DrawKey drawKey, bool holds) : key(key), drawKey(drawKey), holds(holds) {}

    Step flags(std::uint64_t flags, double at, bool secure, bool recording, std::optional<std::int64_t> keyCode,
               bool buttonDown, std::optional<KeyPoint> pointer);
    // Another key or a click during the press; own events count for nothing.
    Action keyDown(double at, std::int64_t userData);
    Action mouseDown(double at, std::int64_t userData) { return keyDown(at, userData); }
    Action scrolled(double at);
    Action mouseDragged(std::optional<double> at) { return spoil(at); }
    Action mouseUp(std::optional<double> at) { return spoil(at); }
    Action spoil(std::optional<double> at);
    // The watcher was blind for a while: the current flags decide.
    Action resync(std::uint64_t flags, std::optional<double> at);

    bool isKeyDown(std::uint64_t flags, std::optional<std::int64_t> keyCode) const;
    static bool isScroll(bool momentum, bool moved) { return moved && !momentum; }
    static bool isAuxKeyDown(std::int64_t subtype, std::int64_t data1) {
        return subtype == 8 && ((data1 & 0xFFFF) >> 8) == 0x0A;
    }

private:
    std::uint64_t read(std::uint64_t flags, std::optional<std::int64_t> keyCode) const;
    std::uint64_t others(std::uint64_t flags) const;
    void resetAfterRelease();
    Action disturb();
};

// The tap-and-hold rule of one hot-key shortcut.
struct ShortcutPress {
    bool holds = false;
    bool isDown = false;
    double downAt = 0;
    bool blocked = false;
    bool isHolding = false;

    ShortcutPress() = default;
    explicit ShortcutPress(bool holds) : holds(holds) {}

    StartKeyPress::Action pressed(double at, bool secure, bool recording);
    StartKeyPress::Action released(double at, bool secure);
};

}  // namespace lumra
