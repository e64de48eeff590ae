#pragma once
// The pen and Esc rules: one pen press (press, travel, release), the pen
// modifier with its undo and clear keys, and Esc for the capture engine.
// Plain values driven by the tap router.

#include <cstdint>
#include <variant>

#include "app/orb/KeyTypes.h"

namespace lumra {

struct PenHold {
    static constexpr double threshold = 4;

    struct Action {
        enum class Kind { begin, pass, hold, extend, end, click };
        Kind kind = Kind::pass;
        KeyPoint point;  // for begin: where the button went down
        bool operator==(const Action& o) const { return kind == o.kind && (kind != Kind::begin || point == o.point); }
        static Action pass() { return {}; }
        static Action of(Kind k) { return {k, {}}; }
        static Action begin(KeyPoint p) { return {Kind::begin, p}; }
    };

    Action down(KeyPoint at, bool penActive);
    Action dragged(KeyPoint to);
    Action up();
    bool isDrawing() const { return phase_ == Phase::drawing; }
    bool isIdle() const { return phase_ == Phase::idle; }
    void reset() { phase_ = Phase::idle; }

private:
    enum class Phase { idle, pending, drawing };
    Phase phase_ = Phase::idle;
    KeyPoint pressedAt_;
};

struct DrawPen {
    enum class Key { pass, undo, clear, keep };

    PenKeys keys;
    PenHold pen;
    bool modifierDown = false;
    bool strokeThisHold = false;

    DrawPen() = default;
    explicit DrawPen(PenKeys keys) : keys(keys) {}

    void flags(std::uint64_t flags);
    void resync(std::uint64_t flags);
    // Of Shift, Control, Option and Command exactly the draw modifier is held.
    bool isAlone(std::uint64_t flags) const;
    PenHold::Action mouseDown(KeyPoint at, std::uint64_t flags, bool recording);
    PenHold::Action dragged(KeyPoint to);
    PenHold::Action mouseUp() { return pen.up(); }
    void mouseLost() { pen.reset(); }
    bool isDrawing() const { return pen.isDrawing(); }
    bool holdsPress() const { return !pen.isIdle(); }
    Key keyDown(std::int64_t keyCode, std::uint64_t flags, bool autorepeat, bool recording) const;
};

struct EscKey {
    static constexpr std::int64_t keyCode = 53;
    enum class Action { pass, act, keep };
    bool taken = false;
    Action keyDown(std::int64_t keyCode, std::uint64_t flags, bool autorepeat, bool wants);
};

}  // namespace lumra
