#include "platform/desktop/KeyNames.h"

#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/desktop/KeySpace.h"

namespace lumra::KeyNames {

std::optional<std::string> text(std::uint32_t keyCode) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    static Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    auto xcode = keyspace::toX(keyCode);
    if (!xcode) return std::nullopt;
    XkbDescPtr map = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
    if (!map) return std::nullopt;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    std::optional<std::string> out;
    if (*xcode >= map->min_key_code && *xcode <= map->max_key_code) {
        int groups = XkbKeyNumGroups(map, *xcode);
        if (groups > 0) {
            int group = state.group < groups ? state.group : 0;
            KeySym sym = XkbKeySymEntry(map, *xcode, 0, group);
            char buf[16] = {};
            int n = xkb_keysym_to_utf8(xkb_keysym_t(sym), buf, sizeof buf);
            // Control characters (Tab, Return, …) name nothing here.
            if (n > 1 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7F) out = std::string(buf);
        }
    }
    XkbFreeKeyboard(map, XkbAllComponentsMask, True);
    return out;
}

}  // namespace lumra::KeyNames
