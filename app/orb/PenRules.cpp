#include "app/orb/PenRules.h"

#include <cmath>

namespace lumra {

PenHold::Action PenHold::down(KeyPoint at, bool penActive) {
    if (!penActive || phase_ != Phase::idle) return Action::pass();
    phase_ = Phase::pending;
    pressedAt_ = at;
    return Action::of(Action::Kind::hold);
}

PenHold::Action PenHold::dragged(KeyPoint to) {
    switch (phase_) {
        case Phase::idle: return Action::pass();
        case Phase::drawing: return Action::of(Action::Kind::extend);
        case Phase::pending:
            if (std::hypot(to.x - pressedAt_.x, to.y - pressedAt_.y) <= threshold) return Action::of(Action::Kind::hold);
            phase_ = Phase::drawing;
            return Action::begin(pressedAt_);
    }
    return Action::pass();
}

PenHold::Action PenHold::up() {
    auto was = phase_;
    phase_ = Phase::idle;
    switch (was) {
        case Phase::idle: return Action::pass();
        case Phase::drawing: return Action::of(Action::Kind::end);
        case Phase::pending: return Action::of(Action::Kind::click);
    }
    return Action::pass();
}

void DrawPen::flags(std::uint64_t f) {
    bool down = (f & flag(keys.modifier)) != 0;
    if (down != modifierDown) strokeThisHold = false;
    modifierDown = down;
}

void DrawPen::resync(std::uint64_t f) {
    modifierDown = (f & flag(keys.modifier)) != 0;
    strokeThisHold = false;
}

bool DrawPen::isAlone(std::uint64_t f) const { return (f & KeyFlags::chordMask) == flag(keys.modifier); }

PenHold::Action DrawPen::mouseDown(KeyPoint at, std::uint64_t f, bool recording) {
    if ((f & flag(keys.modifier)) && !modifierDown) {
        modifierDown = true;
        strokeThisHold = false;
    }
    if (recording && isAlone(f) && pen.isIdle()) return pen.down(at, true);
    return PenHold::Action::pass();
}

PenHold::Action DrawPen::dragged(KeyPoint to) {
    auto action = pen.dragged(to);
    if (action.kind == PenHold::Action::Kind::begin && modifierDown) strokeThisHold = true;
    return action;
}

DrawPen::Key DrawPen::keyDown(std::int64_t keyCode, std::uint64_t f, bool autorepeat, bool recording) const {
    if (!recording || !strokeThisHold || !isAlone(f)) return Key::pass;
    if (keyCode == keys.undo) return Key::undo;
    if (keyCode == keys.clear) return autorepeat ? Key::keep : Key::clear;
    return Key::pass;
}

EscKey::Action EscKey::keyDown(std::int64_t code, std::uint64_t f, bool autorepeat, bool wants) {
    if (code != keyCode) return Action::pass;
    if (f & KeyFlags::chordMask) {
        taken = false;
        return Action::pass;
    }
    if (autorepeat) return taken ? Action::keep : Action::pass;
    taken = wants;
    return wants ? Action::act : Action::pass;
}

}  // namespace lumra
