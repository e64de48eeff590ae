#include "app/orb/KeyTypes.h"

#include <mutex>

namespace lumra {

std::string_view rawValue(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return "fn";
        case HoldKey::option: return "option";
        case HoldKey::command: return "command";
        case HoldKey::shortcut: return "shortcut";
        case HoldKey::off: return "off";
    }
    return "off";
}

std::string_view title(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return "Fn";
        case HoldKey::option: return "⌥";
        case HoldKey::command: return "⌘";
        case HoldKey::shortcut: return "Shortcut";
        case HoldKey::off: return "Off";
    }
    return "Off";
}

std::string_view keyText(HoldKey key) {
    switch (key) {
        case HoldKey::option: return "Alt";
        case HoldKey::command: return "Super";
        default: return title(key);
    }
}

std::uint64_t eventFlag(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return KeyFlags::fn;
        case HoldKey::option: return KeyFlags::option;
        case HoldKey::command: return KeyFlags::command;
        default: return 0;
    }
}

bool canHold(HoldKey key) { return key == HoldKey::fn || key == HoldKey::shortcut || key == HoldKey::off; }

HoldKey holdDefault(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return HoldKey::fn;
        case HoldKey::off: return HoldKey::off;
        default: return HoldKey::shortcut;
    }
}

std::optional<HoldKey> holdKeyFromStored(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    if (*text == "rightOption") return HoldKey::option;
    if (*text == "rightCommand") return HoldKey::command;
    for (auto key : {HoldKey::fn, HoldKey::option, HoldKey::command, HoldKey::shortcut, HoldKey::off})
        if (rawValue(key) == *text) return key;
    return std::nullopt;
}

std::string_view rawValue(DrawKey key) {
    switch (key) {
        case DrawKey::control: return "control";
        case DrawKey::option: return "option";
        case DrawKey::command: return "command";
        case DrawKey::shift: return "shift";
    }
    return "control";
}

std::string_view symbol(DrawKey key) {
    switch (key) {
        case DrawKey::control: return "⌃";
        case DrawKey::option: return "⌥";
        case DrawKey::command: return "⌘";
        case DrawKey::shift: return "⇧";
    }
    return "⌃";
}

std::string_view keyText(DrawKey key) {
    switch (key) {
        case DrawKey::control: return "Ctrl";
        case DrawKey::option: return "Alt";
        case DrawKey::command: return "Super";
        case DrawKey::shift: return "Shift";
    }
    return "Ctrl";
}

std::uint64_t flag(DrawKey key) {
    switch (key) {
        case DrawKey::control: return KeyFlags::control;
        case DrawKey::option: return KeyFlags::option;
        case DrawKey::command: return KeyFlags::command;
        case DrawKey::shift: return KeyFlags::shift;
    }
    return KeyFlags::control;
}

std::optional<DrawKey> drawKeyFromRaw(std::string_view raw) {
    for (auto key : {DrawKey::control, DrawKey::option, DrawKey::command, DrawKey::shift})
        if (rawValue(key) == raw) return key;
    return std::nullopt;
}

namespace {
std::mutex fnSeenLock;
std::function<bool()> fnSeenAnswer;
}  // namespace

void setFnSeen(std::function<bool()> seen) {
    std::lock_guard lock(fnSeenLock);
    fnSeenAnswer = std::move(seen);
}

namespace {
std::mutex penKeyLock;
std::function<std::optional<std::string>()> penKeyAnswer;
}  // namespace

void setSessionPenKey(std::function<std::optional<std::string>()> name) {
    std::lock_guard lock(penKeyLock);
    penKeyAnswer = std::move(name);
}

std::optional<std::string> sessionPenKey() {
    std::function<std::optional<std::string>()> name;
    {
        std::lock_guard lock(penKeyLock);
        name = penKeyAnswer;
    }
    return name ? name() : std::nullopt;
}

bool fnSeen() {
    std::function<bool()> seen;
    {
        std::lock_guard lock(fnSeenLock);
        seen = fnSeenAnswer;
    }
    return !seen || seen();
}

std::string pressableKey(std::string_view stored) {
    if (stored == "fn" && !fnSeen()) return "shortcut";
    return std::string(stored);
}

}  // namespace lumra
