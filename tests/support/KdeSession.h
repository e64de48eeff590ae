#pragma once
// KDE Plasma's own parts on a private Wayland desktop: KWin (with
// kglobalaccel inside it) nested in an Xvfb screen, plasmashell with its
// panel, tray and notifications (and the activity manager and kded5 it
// needs), and the real xdg-desktop-portal with only KDE's backend, on the
// session's bus. Everything runs as the session's user (WaylandSession.h).
//
//   KdeSession kde(options);
//   LUMRA_NEED_DATA(!kde.missingTools(), kde.why());
//   ASSERT_TRUE(kde.ok()) << kde.why();
//   WaylandSession& desk = kde.desk();

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/WaylandSession.h"

namespace lumra::testing {

struct KdeOptions {
    bool pulse = true;
    bool plasma = true;  // plasmashell: the panel, the tray, notifications
    bool portal = true;  // xdg-desktop-portal with the KDE backend only
    int width = 1280;
    int height = 800;
    int outputs = 1;  // KWin's monitors, side by side (WaylandOptions::outputs)
};

// A window as KWin lists it, layers and popups included.
struct KwinWindow {
    pid_t pid = -1;
    std::string appId, caption;
    int x = 0, y = 0, width = 0, height = 0;
    bool normal = false, popup = false, dock = false, skipTaskbar = false;
    std::string id;  // KWin's own, new for each window it makes
    int bottom() const { return y + height; }
};

// A monitor as the display settings list it.
struct KwinOutput {
    std::string name;  // "X11-1"
    bool enabled = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool holds(const KwinWindow& w) const {
        const int cx = w.x + w.width / 2, cy = w.y + w.height / 2;
        return cx >= x && cx < x + width && cy >= y && cy < y + height;
    }
};

// An item of a tray menu exported over DBusMenu.
struct MenuItem {
    int id = 0;
    std::string label;
};

class KdeSession {
public:
    explicit KdeSession(KdeOptions options = {});
    ~KdeSession();
    KdeSession(const KdeSession&) = delete;
    KdeSession& operator=(const KdeSession&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    bool missingTools() const { return missingTools_; }
    WaylandSession& desk() { return *desk_; }

    std::vector<KwinWindow> windows();
    // The panel plasmashell docks to the screen's edge.
    std::optional<KwinWindow> panel();

    // A portal interface's `version` property (0 when it does not answer).
    unsigned portalVersion(const std::string& interface);

    // kglobalaccel's components ("/component/NAME"), and one of their
    // shortcuts fired as the desktop does when its key is pressed.
    std::vector<std::string> shortcutComponents();
    std::vector<std::string> shortcutNames(const std::string& component);
    // Fires only the press: the portal sends Activated and no Deactivated.
    bool invokeShortcut(const std::string& component, const std::string& name);
    // Keys tapped on the keyboard KWin reads, as xdotool names them
    // ("super+shift+space"): KWin's own input, its global shortcuts included.
    bool pressKeys(const std::string& keys);

    // The tray's items ("bus-name/path"), an item's property as text, and
    // its menu: what the tray shows and what a click on an entry does.
    std::vector<std::string> trayItems();
    std::string trayProperty(const std::string& item, const std::string& property);
    std::vector<MenuItem> trayMenu(const std::string& item);
    bool clickTrayMenu(const std::string& item, int id);
    // What the tray does on a left click on the item (Activate at x, y).
    bool activateTrayItem(const std::string& item, int x, int y);

    // Turns a monitor off or on as the display settings do (kscreen-doctor,
    // "X11-1"): KWin takes it out of the desktop as if it were unplugged.
    bool setOutputEnabled(const std::string& output, bool enabled);
    // The monitors, on and off, in the display settings' order.
    std::vector<KwinOutput> outputs();

    // gdbus as the session's user; its exit status and output.
    int gdbus(const std::vector<std::string>& args, std::string* out = nullptr);

private:
    void fail(std::string why, bool missing = false);
    bool startPlasma();
    bool startPortal();
    bool owned(const std::string& name);

    std::unique_ptr<WaylandSession> desk_;
    bool ok_ = false;
    bool missingTools_ = false;
    std::string why_;
};

}  // namespace lumra::testing
