#include "app/orb/TapRules.h"

#include "app/orb/LumraEvent.h"

namespace lumra {

bool TapRules::Effect::operator==(const Effect& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::holdUp: return end == o.end;
        case Kind::strokeBegin: return start == o.start && point == o.point;
        case Kind::strokeMove: return point == o.point;
        default: return true;
    }
}

TapRules::TapRules(HoldKey startKey, HoldKey holdKey, PenKeys keys)
    : key(startKey),
      press(startKey == HoldKey::fn && holdKey == HoldKey::fn ? HoldKey::off : startKey, keys.modifier, false),
      hold(holdKey == HoldKey::fn ? HoldKey::fn : HoldKey::off, keys.modifier, true),
      pen(keys) {}

void TapRules::add(const StartKeyPress::Action& action, Out& out) {
    using K = StartKeyPress::Action::Kind;
    switch (action.kind) {
        case K::toggle: out.effects.push_back(Effect::of(Effect::Kind::startKey)); break;
        case K::heldAlone: out.effects.push_back(Effect::of(Effect::Kind::heldAlone)); break;
        case K::blocked: out.effects.push_back(Effect::of(Effect::Kind::secureBlocked)); break;
        case K::holdStart: out.effects.push_back(Effect::of(Effect::Kind::holdDown)); break;
        case K::holdEnd: out.effects.push_back(Effect::holdUp(action.end)); break;
        case K::none: break;
    }
}

void TapRules::route(const PenHold::Action& action, KeyPoint at, Out& out) {
    using K = PenHold::Action::Kind;
    if (action.kind == K::pass) return;
    out.keep = true;
    switch (action.kind) {
        case K::begin: out.effects.push_back(Effect::strokeBegin(action.point, at)); break;
        case K::extend: out.effects.push_back(Effect::strokeMove(at)); break;
        case K::end: out.effects.push_back(Effect::of(Effect::Kind::strokeEnd)); break;
        case K::click: out.effects.push_back(Effect::of(Effect::Kind::handBack)); break;
        default: break;
    }
}

TapRules::Out TapRules::flags(std::uint64_t f, std::optional<std::int64_t> keyCode, double at,
                              std::int64_t userData, const Ask& secure, const Ask& recording,
                              const Ask& buttonDown, const AskPoint& pointer) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    pen.flags(f);

    bool pressChanges = press.isKeyDown(f, keyCode) != press.isDown;
    bool holdChanges = hold.isKeyDown(f, keyCode) != hold.isDown;
    if (!pressChanges && !holdChanges) {
        auto a = press.flags(f, at, false, false, keyCode, false, std::nullopt);
        auto b = hold.flags(f, at, false, false, keyCode, false, std::nullopt);
        add(a.action, out);
        add(b.action, out);
        out.keep = a.swallow || b.swallow;
        return out;
    }

    bool release;
    if (pressChanges && holdChanges) release = press.isDown ? hold.isDown : false;
    else if (pressChanges) release = press.isDown;
    else release = hold.isDown;

    bool isSecure = secure && secure();
    bool isRecording = false, button = false;
    std::optional<KeyPoint> point;
    if (release) {
        if (pointer) point = pointer();
    } else {
        if (recording) isRecording = recording();
        if (buttonDown) button = buttonDown();
        if (pointer) point = pointer();
        secureNoted = false;
    }
    if (isSecure && !secureNoted) {
        secureNoted = true;
        out.effects.push_back(Effect::of(Effect::Kind::secureInput));
    }
    auto a = press.flags(f, at, isSecure, isRecording, keyCode, button, point);
    auto b = hold.flags(f, at, isSecure, isRecording, keyCode, button, point);
    add(a.action, out);
    add(b.action, out);
    out.keep = a.swallow || b.swallow;
    return out;
}

void TapRules::disturbDown(double at, std::int64_t userData, Out& out) {
    if (press.isDown) add(press.keyDown(at, userData), out);
    if (hold.isDown) add(hold.keyDown(at, userData), out);
}

void TapRules::spoilDown(std::optional<double> at, Out& out) {
    if (press.isDown) add(press.spoil(at), out);
    if (hold.isDown) add(hold.spoil(at), out);
}

void TapRules::losePress(Out& out) {
    if (pen.isDrawing()) out.effects.push_back(Effect::of(Effect::Kind::strokeEnd));
    out.effects.push_back(Effect::of(Effect::Kind::lostPress));
    pen.mouseLost();
}

TapRules::Out TapRules::keyDown(std::int64_t keyCode, std::uint64_t f, bool autorepeat, std::int64_t userData,
                                const AskTime& time, const Ask& wantsEsc, const Ask& recording) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    if (isPressing()) disturbDown(time ? time() : 0, userData, out);

    if (keyCode == EscKey::keyCode) {
        bool wants = !autorepeat && !(f & KeyFlags::chordMask) && wantsEsc && wantsEsc();
        switch (esc.keyDown(keyCode, f, autorepeat, wants)) {
            case EscKey::Action::act:
                out.effects.push_back(Effect::of(Effect::Kind::esc));
                [[fallthrough]];
            case EscKey::Action::keep:
                out.keep = true;
                keptDowns.insert(keyCode);
                break;
            case EscKey::Action::pass: keptDowns.erase(keyCode); break;
        }
        return out;
    }

    if (pen.strokeThisHold && pen.isAlone(f)) {
        bool isRecording = recording && recording();
        switch (pen.keyDown(keyCode, f, autorepeat, isRecording)) {
            case DrawPen::Key::undo:
                out.effects.push_back(Effect::of(Effect::Kind::undo));
                out.keep = true;
                keptDowns.insert(keyCode);
                return out;
            case DrawPen::Key::clear:
                out.effects.push_back(Effect::of(Effect::Kind::clear));
                out.keep = true;
                keptDowns.insert(keyCode);
                return out;
            case DrawPen::Key::keep:
                out.keep = true;
                keptDowns.insert(keyCode);
                return out;
            case DrawPen::Key::pass: break;
        }
    }
    keptDowns.erase(keyCode);
    return out;
}

TapRules::Out TapRules::keyUp(std::int64_t keyCode, std::int64_t userData) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    out.keep = keptDowns.erase(keyCode) > 0;
    return out;
}

TapRules::Out TapRules::mouseDown(KeyPoint at, std::uint64_t f, std::int64_t userData, const AskTime& time,
                                  const Ask& recording) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    if (isPressing()) disturbDown(time ? time() : 0, userData, out);
    if (pen.holdsPress()) losePress(out);
    bool isRecording = (f & flag(pen.keys.modifier)) && recording && recording();
    auto action = pen.mouseDown(at, f, isRecording);
    if (action.kind == PenHold::Action::Kind::hold) {
        out.effects.push_back(Effect::of(Effect::Kind::holdPress));
        out.keep = true;
    }
    return out;
}

TapRules::Out TapRules::mouseDragged(KeyPoint to, std::int64_t userData, const AskTime& time) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    if (isPressing()) spoilDown(time ? std::optional<double>(time()) : std::nullopt, out);
    route(pen.dragged(to), to, out);
    return out;
}

TapRules::Out TapRules::mouseUp(KeyPoint at, std::int64_t userData, const AskTime& time) {
    Out out;
    if (LumraEvent::isOurs(userData)) return out;
    if (isPressing()) spoilDown(time ? std::optional<double>(time()) : std::nullopt, out);
    route(pen.mouseUp(), at, out);
    return out;
}

TapRules::Out TapRules::interrupted(std::int64_t userData, const AskTime& time) {
    Out out;
    if (LumraEvent::isOurs(userData) || !isPressing()) return out;
    disturbDown(time ? time() : 0, userData, out);
    return out;
}

TapRules::Out TapRules::scrolled(bool momentum, bool moved, const AskTime& time) {
    Out out;
    if (!isPressing() || !StartKeyPress::isScroll(momentum, moved)) return out;
    double at = time ? time() : 0;
    if (press.isDown) add(press.scrolled(at), out);
    if (hold.isDown) add(hold.scrolled(at), out);
    return out;
}

TapRules::Out TapRules::systemDefined(std::int64_t subtype, std::int64_t data1, const AskTime& time) {
    Out out;
    if (!isPressing() || !StartKeyPress::isAuxKeyDown(subtype, data1)) return out;
    disturbDown(time ? time() : 0, 0, out);
    return out;
}

TapRules::Out TapRules::tapRestarted(std::uint64_t f, const Ask& buttonDown, const AskTime& time) {
    Out out;
    if (press.isDown) press.resync(f, std::nullopt);
    if (hold.isDown) add(hold.resync(f, time ? std::optional<double>(time()) : std::nullopt), out);
    pen.resync(f);
    esc.taken = false;
    keptDowns.clear();
    if (pen.holdsPress() && !(buttonDown && buttonDown())) losePress(out);
    return out;
}

}  // namespace lumra
