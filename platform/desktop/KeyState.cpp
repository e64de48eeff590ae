#include "platform/desktop/KeyState.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace lumra {

std::optional<bool> KeyState::isDown(std::uint32_t code) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* d = x11 ? x11->display() : nullptr;
    if (!d || code < 8 || code > 255) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace lumra
