#include "app/launch/WaylandDelivery.h"

#include <QGuiApplication>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/launch/AppPortals.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/startup/Log.h"
#include "platform/desktop/AppEntries.h"
#include "platform/desktop/CustomShortcuts.h"
#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/Session.h"

namespace lumra::wiring {

namespace {

// The app whose element has the accessibility focus now.
std::int32_t focusedPid(const std::shared_ptr<desktop::Accessibility>& ax) {
    if (!ax) return -1;
    auto answer = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 0.5);
    // A busy bus (a freshly started app, a loaded machine) is asked once more,
    // with longer, before no app counts as in front: the first read goes on
    // meanwhile, and finds the focus for the second.
    if (!answer.ok() && answer.error == desktop::ax::cannotComplete)
        answer = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 1.0);
    if (!answer.ok() || !answer.value.element) return -1;
    const std::int32_t pid = answer.value.element->pid();
    return pid > 0 ? pid : -1;
}

// The modifier flags of a GNOME binding ("<Super><Alt>space").
std::uint64_t modifiersOf(const std::string& binding) {
    std::uint64_t flags = 0;
    for (const auto& mod : SessionKeys::acceleratorModifiers(binding)) {
        if (mod == "Super") flags |= desktop::modifier::command;
        else if (mod == "Alt") flags |= desktop::modifier::option;
        else if (mod == "Ctrl") flags |= desktop::modifier::control;
        else if (mod == "Shift") flags |= desktop::modifier::shift;
    }
    return flags;
}

// When the last command that may stop a take arrived; 0 before one.
std::atomic<double> lastCommand{0};

// What the session offers, held until the orb's window was shown.
std::optional<WaylandOffer>& pendingOffer() {
    static std::optional<WaylandOffer> offer;
    return offer;
}

}  // namespace

void holdWaylandOffer(const WaylandOffer& offer) { pendingOffer() = offer; }

void commandArrived(double at) { lastCommand.store(at); }

void sayWaylandDelivery(bool orbFloats) {
    auto& offer = pendingOffer();
    if (!offer) return;
    // What the orb became, not what the session offered before it was shown:
    // a toolkit that gave the shown orb no surface sent it to notifications.
    offer->layerShell = orbFloats;
    Log::write(waylandOfferLine(*offer));
    offer.reset();
}

std::string shortcutsField(const ShortcutsBound& bound) {
    switch (bound.by) {
        case ShortcutsBound::By::commands: return "shortcuts=commands";
        case ShortcutsBound::By::portalAsked: return "shortcuts=portal-asked";
        case ShortcutsBound::By::portal: break;
    }
    std::string field = "shortcuts=portal";
    for (const auto& [id, trigger] : bound.triggers) field += " " + id + "=" + (trigger.empty() ? "?" : trigger);
    return field;
}

std::string waylandOfferLine(const WaylandOffer& o) {
    return std::string("dictation: desktop delivery wayland accessibility=") + (o.accessibility ? "bus" : "none") +
           " keyboard=" + (o.virtualKeyboard ? "virtual" : o.remoteDesktop ? "remote-desktop" : "none") +
           " clipboard=" + (o.dataControl ? "data-control" : o.xwayland ? "xwayland" : "toolkit") +
           " front=" + (o.toplevels ? "accessibility+toplevels" : "accessibility") +
           " orb=" + (o.layerShell ? "layer-shell" : "notifications") + " " +
           shortcutsField({o.shortcutsPortal ? ShortcutsBound::By::portalAsked : ShortcutsBound::By::commands, {}});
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
    // Without data control (GNOME), a compositor may take no clipboard offer
    // from an app without the keyboard focus, so Ctrl+V would paste the old
    // clipboard; an X client on the session's Xwayland owns and serves it
    // without the focus, and Wayland apps paste that.
    auto xwayland = board ? nullptr : desktop::Pasteboard::xOwner();
    desk.board = board ? board : xwayland ? xwayland : desktop::Pasteboard::qt();
    desk.keys = wayland::virtualKeyboard(connection);
    // Without a virtual keyboard (GNOME, KDE): the RemoteDesktop portal's, with consent asked once.
    const bool virtualKeys = desk.keys != nullptr;
    if (!virtualKeys) desk.keys = portalKeyPoster();
    // GNOME's own shortcuts, read at each take: one changed in its settings counts at once.
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    if (SessionKeys::desktopOf(current ? current : "") == SessionKeys::Desktop::gnome) {
        desk.commandKeys = [] {
            std::uint64_t flags = 0;
            for (const auto& shortcut : CustomShortcuts::gnome())
                if (SessionKeys::runsDictate(shortcut.command)) flags |= modifiersOf(shortcut.binding);
            return flags;
        };
        desk.commandAt = []() -> std::optional<double> {
            const double at = lastCommand.load();
            if (at <= 0) return std::nullopt;
            return at;
        };
    }
    // GNOME without Xwayland: no clipboard reaches another app, so the
    // portal's keyboard types the words.
    desk.typesWords = !board && !xwayland && !virtualKeys && desk.keys != nullptr;
    // The process last seen with the focus, and the toplevel in front then:
    // while that toplevel stays in front, a focus read that does not answer
    // (a busy app) does not lose the app.
    struct Seen {
        std::mutex m;
        std::optional<wayland::Toplevel> top;
        std::int32_t pid = -1;
    };
    auto seen = std::make_shared<Seen>();
    desk.frontmost = [ax, toplevels, seen]() -> std::optional<DesktopApp> {
        std::int32_t pid = focusedPid(ax);
        const auto top = toplevels ? toplevels->active() : std::nullopt;
        {
            std::lock_guard l(seen->m);
            const bool sameFront = top && seen->top && top->appId == seen->top->appId && top->title == seen->top->title;
            if (pid > 0) {
                seen->pid = pid;
                seen->top = top;
            } else if (sameFront) {
                pid = seen->pid;
            }
        }
        if (pid <= 0) {
            Log::write(std::string("dictation: no app in front (the accessibility focus did not answer, toplevel ") +
                       (top ? top->appId : std::string("none")) + ")");
            return std::nullopt;
        }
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
    offer.virtualKeyboard = virtualKeys;
    offer.remoteDesktop = !virtualKeys && desk.keys != nullptr;
    offer.dataControl = board != nullptr;
    offer.xwayland = xwayland != nullptr;
    offer.toplevels = toplevels != nullptr;
    // The app's keys ask the desktop's shortcuts portal on every Wayland session.
    offer.shortcutsPortal = true;
    // Said once the orb was made (sayWaylandDelivery).
    holdWaylandOffer(offer);
    if (desk.typesWords)
        Log::write("dictation: no clipboard reaches other apps here; the words are typed through the "
                   "remote-desktop keyboard");
    if (!connection) Log::write("dictation: no Wayland display answered; keys and the clipboard go through the toolkit");
    return true;
}

}  // namespace lumra::wiring
