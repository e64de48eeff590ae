#include "app/orb/StartKeyPress.h"

#include "app/orb/LumraEvent.h"

#include <cmath>

namespace lumra {

namespace {
constexpr std::uint64_t watchedBits =
    KeyFlags::fn | KeyFlags::command | KeyFlags::option | KeyFlags::control | KeyFlags::shift;
}

std::uint64_t StartKeyPress::read(std::uint64_t flags, std::optional<std::int64_t> keyCode) const {
    // The Fn flag rides along on arrow and function keys and on other
    // modifiers' changes, so Fn's state comes only from its own events.
    if (key == HoldKey::fn && keyCode && !isFnKeyCode(*keyCode)) {
        if (isDown) flags |= KeyFlags::fn;
        else flags &= ~KeyFlags::fn;
    }
    return flags;
}

bool StartKeyPress::isKeyDown(std::uint64_t flags, std::optional<std::int64_t> keyCode) const {
    auto own = eventFlag(key);
    if (!own) return false;
    return (read(flags, keyCode) & own) != 0;
}

std::uint64_t StartKeyPress::others(std::uint64_t flags) const {
    auto rest = flags & watchedBits & ~eventFlag(key);
    if (key == HoldKey::option || key == HoldKey::command) rest &= ~KeyFlags::fn;
    return rest;
}

void StartKeyPress::resetAfterRelease() {
    isDown = false;
    blocked = false;
    swallowing = false;
    isHolding = false;
    downPointer.reset();
    spoiled = false;
}

StartKeyPress::Step StartKeyPress::flags(std::uint64_t raw, double at, bool secure, bool recording,
                                         std::optional<std::int64_t> keyCode, bool buttonDown,
                                         std::optional<KeyPoint> pointer) {
    auto f = read(raw, keyCode);
    auto own = eventFlag(key);
    bool down = own && (f & own);

    if (down && !isDown) {
        isDown = true;
        downAt = at;
        downPointer = pointer;
        drawKeyAllowed = recording;
        blocked = secure;
        if (buttonDown) {
            spoiled = true;
            swallowing = false;
            isHolding = false;
            return {};
        }
        auto rest = others(f);
        if (recording) rest &= ~flag(drawKey);
        spoiled = rest != 0;
        swallowing = key == HoldKey::fn && !spoiled && !secure;
        Step step;
        if (holds && !recording && !spoiled && !secure) {
            isHolding = true;
            step.action = Action::holdStart();
        } else {
            isHolding = false;
        }
        step.swallow = swallowing;
        return step;
    }

    if (down && isDown) {
        auto rest = others(f);
        if (drawKeyAllowed) rest &= ~flag(drawKey);
        if (!rest) return {};
        if (!isHolding) {
            spoiled = true;
            return {};
        }
        if (at - downAt >= limit) return {};
        spoiled = true;
        isHolding = false;
        return {Action::holdEnded(HoldEnd::cancel), false};
    }

    if (!down && isDown) {
        double elapsed = at - downAt;
        isDown = false;
        Action action;
        bool moved = downPointer && pointer && std::hypot(pointer->x - downPointer->x, pointer->y - downPointer->y) > travel;
        if (isHolding && elapsed >= limit) action = Action::holdEnded(HoldEnd::stop);
        else if (moved) action = isHolding ? Action::holdEnded(HoldEnd::cancel) : Action::none();
        else if (isHolding) action = Action::holdEnded(spoiled || secure ? HoldEnd::cancel : HoldEnd::tap);
        else if (spoiled) action = Action::none();
        else if (secure || blocked) action = (elapsed < limit || holds) ? Action::blocked() : Action::none();
        else action = (elapsed < limit || holds) ? Action::toggle() : Action::heldAlone();
        bool swallow = swallowing;
        resetAfterRelease();
        return {action, swallow};
    }

    return {};
}

StartKeyPress::Action StartKeyPress::disturb() {
    if (!isHolding) {
        spoiled = true;
        return Action::none();
    }
    spoiled = true;
    isHolding = false;
    return Action::holdEnded(HoldEnd::cancel);
}

StartKeyPress::Action StartKeyPress::keyDown(double at, std::int64_t userData) {
    if (LumraEvent::isOurs(userData) || !isDown || at < downAt) return Action::none();
    if (isHolding && at - downAt >= limit) return Action::none();
    return disturb();
}

StartKeyPress::Action StartKeyPress::scrolled(double at) {
    if (!isDown || at < downAt) return Action::none();
    if (isHolding && at - downAt >= limit) return Action::none();
    return disturb();
}

StartKeyPress::Action StartKeyPress::spoil(std::optional<double> at) {
    if (!isDown) return Action::none();
    if (isHolding && at && *at - downAt >= limit) return Action::none();
    return disturb();
}

StartKeyPress::Action StartKeyPress::resync(std::uint64_t flags, std::optional<double> at) {
    if (!isDown) return Action::none();
    bool still = isKeyDown(flags, std::nullopt);
    if (!still) {
        bool wasHolding = isHolding;
        resetAfterRelease();
        if (!wasHolding) return Action::none();
        return (at && *at - downAt >= limit) ? Action::holdEnded(HoldEnd::stop) : Action::holdEnded(HoldEnd::tap);
    }
    if (isHolding && at && *at - downAt >= limit) return Action::none();
    return disturb();
}

StartKeyPress::Action ShortcutPress::pressed(double at, bool secure, bool recording) {
    if (isDown) return StartKeyPress::Action::none();
    isDown = true;
    downAt = at;
    blocked = secure;
    if (holds && !secure) {
        isHolding = !recording;
        return recording ? StartKeyPress::Action::none() : StartKeyPress::Action::holdStart();
    }
    isHolding = false;
    return StartKeyPress::Action::none();
}

StartKeyPress::Action ShortcutPress::released(double at, bool secure) {
    if (!isDown) return StartKeyPress::Action::none();
    isDown = false;
    double elapsed = at - downAt;
    constexpr double limit = StartKeyPress::limit;
    if (isHolding) {
        isHolding = false;
        return StartKeyPress::Action::holdEnded(elapsed < limit ? HoldEnd::tap : HoldEnd::stop);
    }
    if (secure || blocked)
        return (elapsed < limit || holds) ? StartKeyPress::Action::blocked() : StartKeyPress::Action::none();
    return (elapsed < limit || holds) ? StartKeyPress::Action::toggle() : StartKeyPress::Action::heldAlone();
}

}  // namespace lumra
