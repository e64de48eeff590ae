#include "app/launch/WaylandDelivery.h"

#include <QGuiApplication>

#include "app/startup/Log.h"
#include "platform/desktop/AppEntries.h"
#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/Session.h"

namespace lumra::wiring {

namespace {

// The app whose element has the accessibility focus now.
std::int32_t focusedPid(const std::shared_ptr<desktop::Accessibility>& ax) {
    if (!ax) return -1;
    auto answer = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 0.5);
    if (!answer.ok() || !answer.value.element) return -1;
    const std::int32_t pid = answer.value.element->pid();
    return pid > 0 ? pid : -1;
}

}  // namespace

std::string waylandOfferLine(const WaylandOffer& o) {
    return std::string("dictation: desktop delivery wayland accessibility=") + (o.accessibility ? "bus" : "none") +
           " keyboard=" + (o.virtualKeyboard ? "virtual" : "none") +
           " clipboard=" + (o.dataControl ? "data-control" : "toolkit") +
           " front=" + (o.toplevels ? "accessibility+toplevels" : "accessibility") +
           " orb=" + (o.layerShell ? "layer-shell" : "none") + " shortcuts=commands";
}

bool useWaylandDesktop(DeliveryDesktop& desk) {
    const std::string platform = qGuiApp ? qGuiApp->platformName().toStdString() : std::string();
    if (wayland::sessionDisplay(platform) != wayland::Display::wayland) return false;
    // One connection for the life of the process: its thread serves the
    // clipboard we own.
    static std::shared_ptr<wayland::Connection> connection = wayland::Connection::open();
    auto toplevels = wayland::foreignToplevels(connection);
    auto ax = desktop::Accessibility::atspi();
    desk.ax = ax;
    auto board = wayland::dataControl(connection);
    desk.board = board ? board : desktop::Pasteboard::qt();
    desk.keys = wayland::virtualKeyboard(connection);
    desk.frontmost = [ax, toplevels]() -> std::optional<DesktopApp> {
        const std::int32_t pid = focusedPid(ax);
        if (pid <= 0) return std::nullopt;
        const auto top = toplevels ? toplevels->active() : std::nullopt;
        const std::string appId = top ? top->appId : std::string();
        auto id = desktop::AppEntries::shared().identify(appId, appId, pid);
        return DesktopApp{pid, 0, id.id, id.name, top ? top->title : std::string()};
    };
    desk.app = [](std::int32_t pid) -> std::optional<DesktopApp> {
        if (pid <= 0) return std::nullopt;
        auto id = desktop::AppEntries::shared().identify("", "", pid);
        if (id.id.empty()) return std::nullopt;
        return DesktopApp{pid, 0, id.id, id.name, ""};
    };
    // No client sees another's windows on Wayland.
    desk.frontWindowOf = [](std::int32_t) -> std::optional<std::uint64_t> { return std::nullopt; };

    WaylandOffer offer;
    offer.accessibility = ax != nullptr;
    offer.virtualKeyboard = desk.keys != nullptr;
    offer.dataControl = board != nullptr;
    offer.toplevels = toplevels != nullptr;
    offer.layerShell = wayland::layerShellOffered();
    Log::write(waylandOfferLine(offer));
    if (!connection) Log::write("dictation: no Wayland display answered; keys and the clipboard go through the toolkit");
    return true;
}

}  // namespace lumra::wiring
