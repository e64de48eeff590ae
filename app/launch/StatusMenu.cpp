#include "app/launch/StatusMenu.h"

#include "platform/wayland/LayerSurface.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "app/capture/Dictation.h"
#include "app/launch/NoticeOrb.h"
#include "app/startup/Beta.h"
#include "app/startup/Log.h"
#include "app/startup/ui/Icons.h"
#include "app/window/MenuLook.h"
#include "platform/portal/TrayHost.h"

namespace lumra {

StatusMenu::StatusMenu(std::weak_ptr<Dictation> engine, Actions actions)
    : engine_(std::move(engine)), actions_(std::move(actions)) {}

StatusMenu::~StatusMenu() {
    *alive_ = false;
    trayWatch_.reset();
    if (tray_) tray_->hide();
}

std::string StatusMenu::trayText() const { return caption_.empty() ? "Lumra" : "Lumra — " + caption_; }

void StatusMenu::setCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    if (tray_) tray_->setToolTip(QString::fromStdString(trayText()));
}

void StatusMenu::showCaptionsOf(NoticeOrb& orb) {
    std::weak_ptr<bool> alive = alive_;
    orb.onCaption = [this, alive](const std::string& caption) {
        if (auto a = alive.lock(); a && *a) setCaption(caption);
    };
}

void StatusMenu::fill(QMenu& menu, bool opensWindow) {
    menu.clear();
    if (actions_.offer) {
        const auto offer = actions_.offer();
        for (const auto& [key, label] : offer)
            QObject::connect(menu.addAction(QString::fromStdString(label)), &QAction::triggered, this,
                             [this, key = key] {
                                 if (actions_.choose) actions_.choose(key);
                             });
        if (!offer.empty()) menu.addSeparator();
    }
    if (opensWindow)
        QObject::connect(menu.addAction("Open Lumra"), &QAction::triggered, this, [this] {
            if (actions_.openWindow) actions_.openWindow("status menu");
        });
    auto engine = engine_.lock();
    bool parked = engine && engine->isSphereParked();
    if (orbFloats()) {
        auto* orb = menu.addAction(parked ? "Show Orb" : "Hide Orb");
        QObject::connect(orb, &QAction::triggered, this, [this, parked] {
            auto e = engine_.lock();
            if (!e) return;
            if (parked) {
                e->showSphere("Show Orb");
                return;
            }
            e->setSphereParked(true, "Hide Orb");
            // Without a tray the orb was the way to this menu: say once how to get back.
            if (!tray_ && !toldHowBack_) {
                toldHowBack_ = true;
                Log::write("sphere: hidden without a tray, told how to bring it back");
                if (actions_.tell) {
                    actions_.tell(howBackText);
                } else {
                    auto* box = new QMessageBox(QMessageBox::Information, "Lumra", howBackText, QMessageBox::Ok);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->setStyleSheet(
                        "QMessageBox { background: #1e1e1e; } QLabel { color: white; } "
                        "QPushButton { color: white; background: #3a3a3c; border: none; border-radius: 6px; "
                        "padding: 4px 14px; }");
                    box->show();
                }
            }
        });
    }
    QObject::connect(menu.addAction("Copy Connect Line"), &QAction::triggered, this, [this] { copyConnectLine(); });
    menu.addSeparator();
    auto version = Beta::shortVersion().empty() ? std::string("?") : Beta::shortVersion();
    QObject::connect(menu.addAction(QString::fromStdString("Check for Updates… (v" + version + ")")),
                     &QAction::triggered, this, [this] { checkForUpdates(); });
    QObject::connect(menu.addAction("Send Feedback…"), &QAction::triggered, this, [this] { sendFeedback(); });
    menu.addAction("Open beta")->setEnabled(false);
    menu.addSeparator();
    auto* quit = menu.addAction("Quit Lumra");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });
}

void StatusMenu::sendFeedback() {
    if (actions_.openURL) actions_.openURL(Beta::feedbackURL());
}

bool StatusMenu::orbFloats() const {
    if (actions_.orbFloats) return actions_.orbFloats();
    return !qGuiApp->platformName().startsWith("wayland") || wayland::layerShellOffered();
}

void StatusMenu::install() {
    statusMenu_ = std::make_unique<QMenu>();
    windowMenu_ = std::make_unique<QMenu>();
    // The app's own dark menus, not the toolkit's light default.
    MenuLook::apply(statusMenu_.get());
    MenuLook::apply(windowMenu_.get());
    fill(*statusMenu_, true);
    fill(*windowMenu_, false);
    // Brought up to date before each showing.
    QObject::connect(statusMenu_.get(), &QMenu::aboutToShow, this, [this] {
        fill(*statusMenu_, true);
        Log::write("sphere: menu opened, " + lastOpen_);
        lastOpen_ = "no event";
    });
    QObject::connect(windowMenu_.get(), &QMenu::aboutToShow, this, [this] { fill(*windowMenu_, false); });

    // Without a tray the app still runs; the orb's secondary click offers the
    // menu, and where no orb floats (a Wayland desktop without a layer shell)
    // the main window does.
    const bool wayland = qGuiApp->platformName().startsWith("wayland");
    auto noTray = [this] {
        const bool orb = orbFloats();
        Log::write(orb ? "sphere: no system tray, the orb's right click shows the menu"
                       : "sphere: no system tray and no orb; the main window, opened by starting Lumra again, has "
                         "the menu's choices");
    };
    // On Wayland the toolkit's first ask settles for good whether there is a
    // tray, and it has nothing to fall back on: started before the desktop's
    // tray (at login, or while plasmashell starts again) the item would never
    // show. The toolkit is asked only once the tray is there.
    if (wayland && !portal::TrayHost::ready()) {
        noTray();
        std::weak_ptr<bool> alive = alive_;
        trayWatch_ = std::make_unique<portal::TrayHost>([this, alive] {
            auto a = alive.lock();
            if (!a || !*a || tray_) return;
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
            installTray();
            Log::write("sphere: the desktop's tray came, the menu is in it");
        });
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        noTray();
        return;
    }
    installTray();
}

void StatusMenu::installTray() {
    tray_ = std::make_unique<QSystemTrayIcon>(Icons::icon("Lumra", 18));
    tray_->setToolTip(QString::fromStdString(trayText()));
    tray_->setContextMenu(statusMenu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        lastOpen_ = why == QSystemTrayIcon::Context ? "right" : why == QSystemTrayIcon::Trigger ? "left"
                                                                 : "event type " + std::to_string(int(why));
        if (why != QSystemTrayIcon::Trigger || !statusMenu_) return;
        // On Wayland a menu of ours has no window of ours to hang from: it
        // would open as a window of its own mid-screen, with a task-manager
        // entry. The tray draws this same menu at the icon on a right click;
        // a left click opens the main window, as tray items do there.
        if (QGuiApplication::platformName() == "wayland") {
            Log::write("sphere: tray click opens the window (the tray shows the menu on a right click)");
            if (actions_.openWindow) actions_.openWindow("tray click");
            return;
        }
        // Elsewhere a left click shows the same menu, at the pointer.
        statusMenu_->popup(QCursor::pos());
    });
    tray_->show();
}

void StatusMenu::secondaryClick(QPoint at) {
    if (tray_ && actions_.openWindow) {
        actions_.openWindow("orb right-click");
        return;
    }
    if (statusMenu_) {
        lastOpen_ = "right";
        statusMenu_->popup(at);
    }
}

void StatusMenu::checkForUpdates() {
    if (actions_.openURL) actions_.openURL(Beta::updatesURL());
}

void StatusMenu::copyConnectLine() {
    std::string line = actions_.connectLine ? actions_.connectLine() : std::string();
    auto* clipboard = QGuiApplication::clipboard();
    bool took = false;
    if (clipboard && !line.empty()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(line));
        took = clipboard->text().toStdString() == line;
    }
    auto e = engine_.lock();
    if (!took) {
        Log::write("agents: could not copy the connect line");
        if (e && e->isIdle()) e->showNotice("Could not copy", true);
        return;
    }
    if (!e || !e->isIdle()) return;
    if (e->isSphereParked()) return;
    e->showNotice("Copied", false);
}

}  // namespace lumra
