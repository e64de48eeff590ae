#include "app/launch/AppDelivery.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/delivery/DeliveryDesktop.h"
#include "app/delivery/DesktopInsert.h"
#include "app/ink/ui/TakeSheet.h"
#include "app/delivery/FocusedField.h"
#include "app/delivery/PasteWatch.h"
#include "app/shaping/ShapeHooks.h"
#include "app/launch/WaylandDelivery.h"
#include "app/startup/Log.h"
#include "platform/desktop/ActivationWatch.h"
#include "platform/desktop/AppEntries.h"
#include "platform/desktop/DesktopWindows.h"
#include "platform/dispatch/Queue.h"
#include "platform/ports/Accessibility.h"

namespace lumra::wiring {

namespace {

std::mutex watchMutex;
std::unique_ptr<desktop::ActivationWatch>& watchSlot() {
    static auto* w = new std::unique_ptr<desktop::ActivationWatch>();
    return *w;
}

// The insert wired last, so that the end can close it.
std::weak_ptr<DesktopInsert>& insertSlot() {
    static auto* i = new std::weak_ptr<DesktopInsert>();
    return *i;
}

// The accessibility connection made ahead, until the desktop's delivery takes it.
std::future<std::shared_ptr<desktop::Accessibility>>& accessibilityAhead() {
    static auto* f = new std::future<std::shared_ptr<desktop::Accessibility>>();
    return *f;
}

// The longest the end waits for a paste under way to put the clipboard back.
constexpr double closeWait = 3.0;

DesktopApp appOf(const desktop::WindowInfo& w) {
    auto id = desktop::AppEntries::shared().identify(w.instance, w.wmClass, w.pid);
    return {w.pid, w.id, id.id, id.name, w.title, w.instance, w.wmClass};
}

// The X11 desktop: the window manager's windows, XTest and the X clipboard.
void useX11Desktop(DeliveryDesktop& desk) {
    auto windows = std::make_shared<desktop::DesktopWindows>(desktop::XConnection::shared());
    desk.ax = desktop::Accessibility::atspi();
    desk.board = desktop::Pasteboard::qt();
    desk.primary = desktop::Pasteboard::qtPrimary();
    desk.keys = desktop::KeyPoster::xtest();
    desk.frontmost = [windows]() -> std::optional<DesktopApp> {
        auto w = windows->frontmost();
        if (!w || w->pid <= 0) return std::nullopt;
        return appOf(*w);
    };
    desk.app = [windows](std::int32_t pid) -> std::optional<DesktopApp> {
        if (pid <= 0) return std::nullopt;
        auto stack = windows->stacking();
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (it->pid == pid) return appOf(*it);
        // An app without a window of its own: its program's name.
        auto id = desktop::AppEntries::shared().identify("", "", pid);
        if (id.id.empty()) return std::nullopt;
        return DesktopApp{pid, 0, id.id, id.name, ""};
    };
    desk.frontWindowOf = [windows](std::int32_t pid) -> std::optional<std::uint64_t> {
        auto stack = windows->stacking();
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            const bool ordinary = it->types.empty() || it->hasType("normal") || it->hasType("dialog");
            if (it->pid == pid && it->viewable && ordinary) return it->id;
        }
        return std::nullopt;
    };
    Log::write(std::string("dictation: desktop delivery accessibility=") + (desk.ax ? "bus" : "none") +
               " clipboard=" + (desk.board ? "yes" : "no") + " keys=" + (desk.keys ? "xtest" : "none") +
               " windows=" + (windows->available() ? "ewmh" : "none"));

    {
        std::lock_guard<std::mutex> l(watchMutex);
        watchSlot() = desktop::ActivationWatch::start(Queue::main(), [](const desktop::Activation& a) {
            if (a.pid > 0) Activations::shared().post(a.pid);
        });
    }
}

}  // namespace

void connectAccessibilityAhead() {
    accessibilityAhead() = std::async(std::launch::async, [] { return desktop::Accessibility::atspi(); });
}

DesktopSurfaces desktopDelivery() {
    // Held while the desktop is set up: its ask for the accessibility layer
    // then gets this same connection (there is one per process).
    std::shared_ptr<desktop::Accessibility> ahead;
    if (accessibilityAhead().valid()) ahead = accessibilityAhead().get();
    DesktopSurfaces services;
    auto& desk = DeliveryDesktop::shared();
    if (!useWaylandDesktop(desk)) useX11Desktop(desk);
    if (!desk.ax)
        Log::write("dictation: no accessibility bus on this desktop: fields cannot be read, so a paste goes unchecked, "
                   "or to the copy bar where the field must be known");

    auto& hooks = ShapeHooks::shared();
    hooks.appForPid = [](int pid) { return FocusedField::appForPid(pid); };
    hooks.focusedIn = [](int pid) { return FocusedField::focusedIn(pid); };

    auto insert = DesktopInsert::make();
    {
        std::lock_guard<std::mutex> l(watchMutex);
        insertSlot() = insert;
    }
    PasteWatch::reopen();
    // A copy with marks carries the take's sheet, drawn by the ink room.
    insert->setSheetHooks({[](const std::filesystem::path& dir) { return TakeSheet::ready(dir); },
                           [](const std::filesystem::path& dir) -> std::optional<DesktopInsert::Sheet> {
                               auto sheet = TakeSheet::make(dir);
                               if (!sheet) return std::nullopt;
                               return DesktopInsert::Sheet{std::move(sheet->png), sheet->width, sheet->height};
                           }});
    services.insert = insert;
    services.snapshotField = [] { return FocusedField::snapshot(); };
    services.wake = std::make_shared<AppWakeWatch>();
    services.appName = [](std::int32_t pid) {
        auto a = FocusedField::appForPid(pid);
        return a ? a->name : std::string();
    };
    services.frontmostPid = []() -> std::optional<std::int32_t> {
        const auto pid = DeliveryDesktop::shared().frontmostPid();
        if (pid <= 0) return std::nullopt;
        return pid;
    };
    return services;
}

void endDesktopDelivery() {
    std::shared_ptr<DesktopInsert> insert;
    {
        std::lock_guard<std::mutex> l(watchMutex);
        watchSlot().reset();
        insert = insertSlot().lock();
        insertSlot().reset();
    }
    // Work on the paste and read-back queues uses the desktop's ports, and
    // the clipboard answers only while the GUI thread turns: the paste under
    // way finishes (the user's clipboard put back), the rest is cancelled,
    // and only then may the ports and the toolkit go.
    if (insert) {
        auto closed = std::make_shared<std::atomic<bool>>(false);
        insert->close([closed] { *closed = true; });
        auto* app = QCoreApplication::instance();
        const bool gui = app && QThread::currentThread() == app->thread();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(closeWait);
        while (!*closed && std::chrono::steady_clock::now() < end) {
            if (gui) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!*closed) Log::write("dictation: the paste under way did not end in time at quit");
    }
    PasteWatch::close();
}

}  // namespace lumra::wiring
