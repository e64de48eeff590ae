#pragma once
// The window manager's view of the desktop, read through EWMH: the active
// window and its app, the stacking order with each window's geometry, pid,
// class, title and types. Every call is a fresh read (no cache) and safe from
// any thread: it holds the connection's lock while it talks to the server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/XConnection.h"

namespace lumra::desktop {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const Rect&) const = default;
};

struct WindowInfo {
    WindowId id = 0;
    std::int32_t pid = 0;        // _NET_WM_PID; 0 when the client set none
    std::string instance;        // WM_CLASS, first string
    std::string wmClass;         // WM_CLASS, second string
    std::string title;           // _NET_WM_NAME, else WM_NAME
    std::vector<std::string> types;   // _NET_WM_WINDOW_TYPE without the prefix, lower case: "normal", "dialog"…
    std::vector<std::string> states;  // _NET_WM_STATE likewise: "hidden", "fullscreen", "above"…
    Rect client;                 // the client area in root coordinates
    Rect frame;                  // with the window manager's decorations (_NET_FRAME_EXTENTS)
    bool viewable = false;       // mapped and not hidden (minimised)
    long desktop = -1;           // _NET_WM_DESKTOP; 0xFFFFFFFF on every desktop
    bool hasType(const std::string& t) const;
    bool hasState(const std::string& s) const;
};

class DesktopWindows {
public:
    // Reads through the given connection (the shared one by default).
    explicit DesktopWindows(std::shared_ptr<XConnection> connection = XConnection::shared());

    // There is an X server and an EWMH window manager on it.
    bool available() const;
    // _NET_ACTIVE_WINDOW; none when no window is active.
    std::optional<WindowId> activeWindow() const;
    // The active window's details; none when no window is active.
    std::optional<WindowInfo> frontmost() const;
    // The active window's pid; -1 when there is none (or it set no pid).
    std::int32_t frontmostPid() const;
    // One window's details; none when it is gone.
    std::optional<WindowInfo> window(WindowId id) const;
    // _NET_CLIENT_LIST_STACKING, bottom to top.
    std::vector<WindowInfo> stacking() const;
    // The topmost viewable normal/dialog window whose frame holds the point
    // (root coordinates), skipping windows of `skipPid`.
    std::optional<WindowInfo> topmostAt(double x, double y, std::optional<std::int32_t> skipPid = std::nullopt) const;
    // The screen's size in pixels.
    Rect screen() const;

    const std::shared_ptr<XConnection>& connection() const { return conn_; }

private:
    std::optional<WindowInfo> readLocked(WindowId id) const;
    std::shared_ptr<XConnection> conn_;
};

}  // namespace lumra::desktop
