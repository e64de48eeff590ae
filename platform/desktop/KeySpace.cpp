#include "platform/desktop/KeySpace.h"

#include <array>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumra::keyspace {

namespace {

// evdev code → app code; -1 where the app has no code.
constexpr std::array<std::int16_t, 200> evdevToApp = [] {
    std::array<std::int16_t, 200> t{};
    for (auto& v : t) v = -1;
    auto set = [&t](int evdev, int app) { t[evdev] = std::int16_t(app); };
    set(1, 53);  // Esc
    set(2, 18); set(3, 19); set(4, 20); set(5, 21); set(6, 23); set(7, 22); set(8, 26); set(9, 28);
    set(10, 25); set(11, 29); set(12, 27); set(13, 24); set(14, 51); set(15, 48);
    set(16, 12); set(17, 13); set(18, 14); set(19, 15); set(20, 17); set(21, 16); set(22, 32); set(23, 34);
    set(24, 31); set(25, 35); set(26, 33); set(27, 30); set(28, 36); set(29, 59);
    set(30, 0); set(31, 1); set(32, 2); set(33, 3); set(34, 5); set(35, 4); set(36, 38); set(37, 40);
    set(38, 37); set(39, 41); set(40, 39); set(41, 50); set(42, 56); set(43, 42);
    set(44, 6); set(45, 7); set(46, 8); set(47, 9); set(48, 11); set(49, 45); set(50, 46); set(51, 43);
    set(52, 47); set(53, 44); set(54, 60); set(55, 67); set(56, 58); set(57, 49); set(58, 57);
    set(59, 122); set(60, 120); set(61, 99); set(62, 118); set(63, 96); set(64, 97); set(65, 98);
    set(66, 100); set(67, 101); set(68, 109); set(69, 71);
    set(71, 89); set(72, 91); set(73, 92); set(74, 78); set(75, 86); set(76, 87); set(77, 88); set(78, 69);
    set(79, 83); set(80, 84); set(81, 85); set(82, 82); set(83, 65);
    set(86, 10); set(87, 103); set(88, 111);
    set(96, 76); set(97, 62); set(98, 75); set(100, 61);
    set(102, 115); set(103, 126); set(104, 116); set(105, 123); set(106, 124); set(107, 119); set(108, 125);
    set(109, 121); set(110, 114); set(111, 117);
    set(113, 74); set(114, 73); set(115, 72); set(117, 81);
    set(125, 55); set(126, 54); set(127, 110);
    set(183, 105); set(184, 107); set(185, 113); set(186, 106); set(187, 64); set(188, 79); set(189, 80);
    set(190, 90);
    return t;
}();

}  // namespace

std::optional<std::int64_t> fromX(unsigned xKeyCode) {
    if (xKeyCode < 8) return std::nullopt;
    unsigned evdev = xKeyCode - 8;
    if (evdev >= evdevToApp.size() || evdevToApp[evdev] < 0) return std::nullopt;
    return evdevToApp[evdev];
}

std::optional<unsigned> toX(std::int64_t keyCode) {
    if (keyCode < 0) return std::nullopt;
    for (unsigned evdev = 0; evdev < evdevToApp.size(); ++evdev)
        if (evdevToApp[evdev] == keyCode) return evdev + 8;
    return std::nullopt;
}

std::uint64_t modifierFlag(unsigned long keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: return shiftFlag;
        case XK_Control_L:
        case XK_Control_R: return controlFlag;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift: return optionFlag;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R: return commandFlag;
        case 0x100811D0: return fnFlag;  // XF86XK_Fn
        default: return 0;
    }
}

std::uint64_t flagsFromState(unsigned state, const ModifierMasks& m) {
    std::uint64_t f = 0;
    if (state & 0x01) f |= shiftFlag;    // ShiftMask
    if (state & 0x04) f |= controlFlag;  // ControlMask
    if (m.alt && (state & m.alt)) f |= optionFlag;
    if (m.super && (state & m.super)) f |= commandFlag;
    return f;
}

std::optional<unsigned> maskFromCarbon(std::uint32_t carbon, const ModifierMasks& m) {
    unsigned mask = 0;
    if (carbon & shiftKey) mask |= 0x01;
    if (carbon & controlKey) mask |= 0x04;
    if (carbon & optionKey) {
        if (!m.alt) return std::nullopt;
        mask |= m.alt;
    }
    if (carbon & cmdKey) {
        if (!m.super) return std::nullopt;
        mask |= m.super;
    }
    return mask;
}

ModifierMasks readModifierMasks(Display* d) {
    ModifierMasks masks{0, 0, 0};
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return {};
    for (int mod = 3; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (!code) continue;
            KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
            unsigned bit = 1u << mod;
            if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) {
                if (!masks.alt) masks.alt = bit;
            } else if (sym == XK_Super_L || sym == XK_Super_R) {
                if (!masks.super) masks.super = bit;
            } else if (sym == XK_Num_Lock) {
                masks.numLock = bit;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

std::vector<unsigned> lockVariants(unsigned numLock) {
    std::vector<unsigned> out{0, LockMask};
    if (numLock) {
        out.push_back(numLock);
        out.push_back(numLock | LockMask);
    }
    return out;
}

}  // namespace lumra::keyspace
