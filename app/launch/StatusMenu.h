#pragma once
// The tray item and its menu: open the main window, park or show the orb,
// copy the agents' connect line, check for updates, send feedback, quit. The
// same menu without its open-window item is the main window's context menu;
// where the desktop has no tray, the orb's secondary click offers the status
// menu instead, and where no orb floats either (GNOME) the main window holds
// every item on its pages. The menus are brought up to date each time before
// they show. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPoint>

class QMenu;
class QSystemTrayIcon;

namespace lumra {

namespace portal {
class TrayHost;
}

class Dictation;
class NoticeOrb;

class StatusMenu : public QObject {
public:
    struct Actions {
        // Opens the main window, with where the request came from.
        std::function<void(const std::string& from)> openWindow;
        std::function<void()> quit;
        // The agents' connect line.
        std::function<std::string()> connectLine;
        // Opens an address in the person's browser.
        std::function<void(const std::string& url)> openURL;
        // Where no orb shows a take's offer (Copy, Paste, Send…): its
        // (key, label) items, shown first while one is pending, and the choice.
        std::function<std::vector<std::pair<std::string, std::string>>()> offer;
        std::function<void(const std::string& key)> choose;
        // Tells the person something in a small message of the app's own
        // (unset: a message box).
        std::function<void(const std::string& text)> tell;
        // Whether an orb can float on this desktop (unset: unless a Wayland
        // desktop offers no layer shell); where none can, no item shows or hides it.
        std::function<bool()> orbFloats;
    };

    StatusMenu(std::weak_ptr<Dictation> engine, Actions actions);
    ~StatusMenu() override;

    // Launch: the tray item when the desktop has a tray, and both menus.
    void install();
    bool hasTray() const { return tray_ != nullptr; }
    QMenu* statusMenu() const { return statusMenu_.get(); }
    QMenu* windowMenu() const { return windowMenu_.get(); }

    // The orb's secondary click while idle: the main window where a tray
    // exists, else the status menu at the pointer.
    void secondaryClick(QPoint at);

    // Fills a menu (the first item only when it opens the window).
    void fill(QMenu& menu, bool opensWindow);
    void copyConnectLine();
    // What "Send Feedback…" runs; the settings page's "Send feedback…" too.
    void sendFeedback();
    // What "Check for Updates…" runs; the settings page's "Check now" too.
    void checkForUpdates();

    // The take's state ("Recording", "Paused"; empty at rest) in the tray
    // item's tooltip, where no orb shows it.
    void setCaption(const std::string& caption);
    std::string trayText() const;
    // The notifications orb's captions go to the tray item from now on.
    void showCaptionsOf(NoticeOrb& orb);

    // What hiding the orb says where no tray holds the menu, once a run.
    static constexpr const char* howBackText =
        "The orb is hidden. To bring it back, open Lumra again: its window's Settings have Show orb.";

private:
    void installTray();
    bool orbFloats() const;

    std::weak_ptr<Dictation> engine_;
    Actions actions_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<QMenu> windowMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    // On Wayland, where the desktop's tray was not there yet at launch: its arrival.
    std::unique_ptr<portal::TrayHost> trayWatch_;
    std::string lastOpen_ = "no event";
    bool toldHowBack_ = false;
    std::string caption_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
