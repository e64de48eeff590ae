#include "platform/desktop/DesktopWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>

namespace lumra::desktop {

namespace {

std::string shortName(const std::string& atom, const std::string& prefix) {
    std::string s = atom.rfind(prefix, 0) == 0 ? atom.substr(prefix.size()) : atom;
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool WindowInfo::hasType(const std::string& t) const { return std::find(types.begin(), types.end(), t) != types.end(); }
bool WindowInfo::hasState(const std::string& s) const {
    return std::find(states.begin(), states.end(), s) != states.end();
}

DesktopWindows::DesktopWindows(std::shared_ptr<XConnection> connection) : conn_(std::move(connection)) {}

bool DesktopWindows::available() const {
    if (!conn_) return false;
    std::lock_guard<std::mutex> l(conn_->lock());
    auto check = conn_->longs(conn_->root(), "_NET_SUPPORTING_WM_CHECK");
    return !check.empty() && check[0] != 0;
}

std::optional<WindowId> DesktopWindows::activeWindow() const {
    if (!conn_) return std::nullopt;
    std::lock_guard<std::mutex> l(conn_->lock());
    auto a = conn_->longs(conn_->root(), "_NET_ACTIVE_WINDOW");
    if (a.empty() || a[0] == 0) return std::nullopt;
    return static_cast<WindowId>(a[0]);
}

std::optional<WindowInfo> DesktopWindows::frontmost() const {
    auto a = activeWindow();
    if (!a) return std::nullopt;
    return window(*a);
}

std::int32_t DesktopWindows::frontmostPid() const {
    auto f = frontmost();
    return f && f->pid > 0 ? f->pid : -1;
}

std::optional<WindowInfo> DesktopWindows::window(WindowId id) const {
    if (!conn_ || id == 0) return std::nullopt;
    std::lock_guard<std::mutex> l(conn_->lock());
    return readLocked(id);
}

std::optional<WindowInfo> DesktopWindows::readLocked(WindowId id) const {
    Display* d = conn_->display();
    XSync(d, False);
    conn_->takeError();
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, id, &attrs) || conn_->takeError()) return std::nullopt;
    WindowInfo w;
    w.id = id;
    auto pid = conn_->longs(id, "_NET_WM_PID");
    w.pid = pid.empty() ? 0 : static_cast<std::int32_t>(pid[0]);
    auto cls = conn_->wmClass(id);
    w.instance = cls.first;
    w.wmClass = cls.second;
    if (auto t = conn_->text(id, "_NET_WM_NAME")) w.title = *t;
    else if (auto t2 = conn_->text(id, "WM_NAME")) w.title = *t2;
    for (auto a : conn_->longs(id, "_NET_WM_WINDOW_TYPE"))
        w.types.push_back(shortName(conn_->atomName(a), "_NET_WM_WINDOW_TYPE_"));
    for (auto a : conn_->longs(id, "_NET_WM_STATE")) w.states.push_back(shortName(conn_->atomName(a), "_NET_WM_STATE_"));
    auto desk = conn_->longs(id, "_NET_WM_DESKTOP");
    w.desktop = desk.empty() ? -1 : static_cast<long>(desk[0]);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, id, conn_->root(), 0, 0, &rx, &ry, &child);
    w.client = {rx, ry, attrs.width, attrs.height};
    auto ext = conn_->longs(id, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
    if (ext.size() == 4) {
        const int l = static_cast<int>(ext[0]), r = static_cast<int>(ext[1]), t = static_cast<int>(ext[2]),
                  b = static_cast<int>(ext[3]);
        w.frame = {rx - l, ry - t, attrs.width + l + r, attrs.height + t + b};
    } else {
        w.frame = w.client;
    }
    w.viewable = attrs.map_state == IsViewable && !w.hasState("hidden");
    if (conn_->takeError()) return std::nullopt;
    return w;
}

std::vector<WindowInfo> DesktopWindows::stacking() const {
    std::vector<WindowInfo> out;
    if (!conn_) return out;
    std::lock_guard<std::mutex> l(conn_->lock());
    auto ids = conn_->longs(conn_->root(), "_NET_CLIENT_LIST_STACKING");
    if (ids.empty()) ids = conn_->longs(conn_->root(), "_NET_CLIENT_LIST");
    for (auto id : ids) {
        if (auto w = readLocked(id)) out.push_back(std::move(*w));
    }
    return out;
}

std::optional<WindowInfo> DesktopWindows::topmostAt(double x, double y, std::optional<std::int32_t> skipPid) const {
    auto all = stacking();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!it->viewable) continue;
        if (skipPid && it->pid == *skipPid) continue;
        const bool ordinary = it->types.empty() || it->hasType("normal") || it->hasType("dialog");
        if (!ordinary) continue;
        if (it->frame.contains(x, y)) return *it;
    }
    return std::nullopt;
}

Rect DesktopWindows::screen() const {
    if (!conn_) return {};
    std::lock_guard<std::mutex> l(conn_->lock());
    Display* d = conn_->display();
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

}  // namespace lumra::desktop
