#include "app/launch/StatusMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QApplication>
#include <QMenu>

#include "app/capture/DictationRig.h"
#include "app/launch/NoticeOrb.h"
#include "app/pages/HowItWorksPage.h"
#include "app/pages/SettingsPanel.h"
#include "app/pages/rules/SessionKeys.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/LinkedWords.h"
#include "app/window/OfferStrip.h"
#include "app/window/PaletteButton.h"
#include "platform/dispatch/Queue.h"
#include "app/startup/Beta.h"
#include "app/window/MenuLook.h"
#include "app/window/PaletteMenu.h"
#include "platform/portal/DesktopNotifications.h"
#include "tests/support/FakePortalBus.h"

namespace lumra::testing {
namespace {

std::vector<std::string> titles(QMenu& menu) {
    std::vector<std::string> out;
    for (auto* a : menu.actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

QAction* item(QMenu& menu, const std::string& title) {
    for (auto* a : menu.actions())
        if (a->text().toStdString() == title) return a;
    return nullptr;
}

TEST(StatusMenu, itemsInOrderAndTheWindowMenuWithoutItsOpenItem) {
    Rig rig;
    std::vector<std::string> opened, urls;
    StatusMenu::Actions actions;
    actions.openWindow = [&](const std::string& from) { opened.push_back(from); };
    actions.openURL = [&](const std::string& url) { urls.push_back(url); };
    StatusMenu menu(rig.engine, actions);
    menu.install();
    auto version = "Check for Updates… (v" + Beta::shortVersion() + ")";
    EXPECT_EQ(titles(*menu.statusMenu()),
              (std::vector<std::string>{"Open Lumra", "Hide Orb", "Copy Connect Line", "-", version, "Send Feedback…",
                                        "Open beta", "-", "Quit Lumra"}));
    EXPECT_EQ(titles(*menu.windowMenu()).front(), "Hide Orb");
    EXPECT_FALSE(item(*menu.statusMenu(), "Open beta")->isEnabled());

    item(*menu.statusMenu(), "Open Lumra")->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"status menu"}));
    item(*menu.statusMenu(), "Send Feedback…")->trigger();
    item(*menu.statusMenu(), version)->trigger();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].rfind(std::string(Beta::site) + "/feedback?kind=bug&version=", 0), 0u);
    EXPECT_EQ(urls[1].rfind(std::string(Beta::site) + "/download?", 0), 0u);
    // The settings page's "Check now" runs the same check.
    menu.checkForUpdates();
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[2], urls[1]);

    // Without a tray (offscreen), the orb's secondary click shows the menu instead of the window.
    EXPECT_FALSE(menu.hasTray());
    menu.secondaryClick(QPoint(10, 10));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(menu.statusMenu()->isVisible());
    menu.statusMenu()->hide();
}

// GNOME shows no tray and no orb: the status menu cannot be opened there.
// Each of its items lives in the main window, and pressed there it does what
// the menu's item does; an item added to the menu without a place in the
// window fails here. The item that shows or hides the orb is not offered
// where no orb floats, in the menu nor in Settings.
TEST(StatusMenu, everyItemLivesInTheMainWindowWhereNeitherTrayNorOrbIs) {
    Rig rig;
    Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    SessionKeys::Facts gnome{SessionKeys::Display::wayland, SessionKeys::Desktop::gnome};
    gnome.overlays = false;
    SessionKeys::setFacts([gnome] { return gnome; });
    std::vector<std::string> reached;
    StatusMenu::Actions actions;
    actions.orbFloats = [] { return false; };
    actions.offer = [] { return std::vector<std::pair<std::string, std::string>>{{"copy", "Copy"}, {"save", "Save"}}; };
    actions.choose = [&](const std::string& key) { reached.push_back("choose " + key); };
    actions.openWindow = [&](const std::string&) { reached.push_back("window"); };
    actions.openURL = [&](const std::string& url) {
        reached.push_back(url.find("/feedback") != std::string::npos ? "feedback page" : "updates page");
    };
    actions.quit = [&] { reached.push_back("quit"); };
    actions.connectLine = [] { return std::string("'/usr/bin/lumra' listen"); };
    actions.tell = [](const std::string&) {};
    StatusMenu menu(rig.engine, actions);
    menu.install();

    // The window's pages, wired to the menu's work as the app wires them.
    SettingsPanel settings;
    settings.onCheckUpdates = [&] { menu.checkForUpdates(); };
    settings.onSendFeedback = [&] { menu.sendFeedback(); };
    settings.onQuit = actions.quit;
    HowItWorksPage::Services services;
    services.copyConnectLine = [&] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(actions.connectLine()));
        return true;
    };
    HowItWorksPage how(std::move(services));
    OfferStrip strip;
    strip.onChoose = actions.choose;

    auto pill = [&strip, &actions](const std::string& label) -> std::function<void()> {
        return [&strip, &actions, label] {
            // Each choice takes its offer: the strip shows the next take's.
            strip.offer(actions.offer());
            for (auto* p : strip.pills())
                if (p->text().toStdString() == label) return p->click();
            ADD_FAILURE() << "no " << label << " in the window's offer strip";
        };
    };
    auto clipboardHolds = [&] {
        if (QGuiApplication::clipboard()->text().toStdString() == actions.connectLine())
            reached.push_back("connect line copied");
    };
    struct Home {
        std::string item;    // the menu's
        std::string where;   // where it lives in the main window
        std::function<void()> press;  // pressing it there; none: nothing to press
    };
    const std::string updates = "Check for Updates… (v" + Beta::shortVersion() + ")";
    const std::vector<Home> homes{
        {"Copy", "the offer strip's Copy", pill("Copy")},
        {"Save", "the offer strip's Save", pill("Save")},
        {"Open Lumra", "the window itself", nullptr},
        {"Copy Connect Line", "How it works' connect card",
         [&] {
             LinkedWords* link = nullptr;
             for (QWidget* w : how.view()->findChildren<QWidget*>())
                 if (auto* l = dynamic_cast<LinkedWords*>(w)) link = l;
             ASSERT_TRUE(link);
             link->accessibilityPress();
         }},
        {updates, "Settings › About › Updates", [&] { settings.updatesButton()->click(); }},
        {"Send Feedback…", "Settings › About › Feedback", [&] { settings.feedbackButton()->click(); }},
        {"Open beta", "a label, no choice", nullptr},
        {"Quit Lumra", "Settings › About › Quit Lumra", [&] { settings.quitButton()->click(); }},
    };
    std::vector<std::string> items;
    for (QAction* a : menu.statusMenu()->actions()) {
        if (a->isSeparator()) continue;
        const std::string item = a->text().toStdString();
        items.push_back(item);
        SCOPED_TRACE(item);
        auto home = std::find_if(homes.begin(), homes.end(), [&](const Home& h) { return h.item == item; });
        ASSERT_NE(home, homes.end()) << "a status-menu item with no place in the main window";
        if (!home->press) continue;
        QGuiApplication::clipboard()->clear();
        reached.clear();
        a->trigger();
        clipboardHolds();
        const auto byMenu = reached;
        EXPECT_FALSE(byMenu.empty()) << "the menu's item did nothing";
        QGuiApplication::clipboard()->clear();
        reached.clear();
        home->press();
        QApplication::processEvents();
        clipboardHolds();
        EXPECT_EQ(reached, byMenu) << "pressed in " << home->where;
    }
    EXPECT_EQ(items.size(), homes.size()) << "every place above is the home of an item in the menu";
    EXPECT_EQ(std::find(items.begin(), items.end(), "Hide Orb"), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), "Show Orb"), items.end());
    settings.select(SettingsSection::general);
    EXPECT_FALSE(settings.orbSwitch()->isVisibleTo(settings.view())) << "Settings shows no orb to hide";
    SessionKeys::setFacts(nullptr);
    Queue::setMainPoster(nullptr);
}

// Without a tray (offscreen has none) the orb's menu is the only way in:
// hiding the orb says once how to bring it back, however often it is hidden.
TEST(StatusMenu, hidingTheOrbWithoutATraySaysOnceHowToBringItBack) {
    Rig rig;
    std::vector<std::string> told;
    StatusMenu::Actions actions;
    actions.tell = [&](const std::string& text) { told.push_back(text); };
    StatusMenu menu(rig.engine, actions);
    menu.install();
    ASSERT_FALSE(menu.hasTray());
    for (int i = 0; i < 3; ++i) {
        menu.fill(*menu.statusMenu(), true);
        QAction* hide = item(*menu.statusMenu(), "Hide Orb");
        ASSERT_TRUE(hide);
        hide->trigger();
        rig.run();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], StatusMenu::howBackText);
    EXPECT_NE(told[0].find("open Lumra again"), std::string::npos);
}

TEST(StatusMenu, theConnectLineIsCopiedAndSaidOnlyWhenItTook) {
    Rig rig;
    StatusMenu::Actions actions;
    actions.connectLine = [] { return std::string("'/opt/my tools/lumra' listen"); };
    StatusMenu menu(rig.engine, actions);
    menu.install();
    menu.copyConnectLine();
    rig.run();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "'/opt/my tools/lumra' listen");
    EXPECT_EQ(rig.orb->notices, (std::vector<std::string>{"Copied"}));

    // Nothing to copy: no "Copied".
    StatusMenu empty(rig.engine, {});
    empty.install();
    empty.copyConnectLine();
    rig.run();
    EXPECT_EQ(rig.orb->notices.back(), "Could not copy");
}

// Every menu the app shows, shot offscreen and probed: the dark ground (not
// the toolkit's light default), one item height, a hairline separator, the
// shortcut in its own column at the right, and disabled items dimmed.
TEST(StatusMenu, everyMenuTakesTheAppsDarkLook) {
    Rig rig;
    StatusMenu status(rig.engine, {});
    status.install();
    QWidget window;
    window.resize(300, 200);
    window.show();
    PaletteMenu::show({PaletteMenu::Row{"Forever", true, [] {}}, PaletteMenu::Row{"30 days", false, [] {}},
                       PaletteMenu::Separator{}, PaletteMenu::Row{"Never", false, [] {}}},
                      &window);
    // The palette menu opens on a later turn of the loop.
    for (int i = 0; i < 200 && !(PaletteMenu::current() && PaletteMenu::current()->menu()->isVisible()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(PaletteMenu::current());
    QMenu* palette = PaletteMenu::current()->menu();
    QMenu shortcuts;  // a menu with a shortcut column, as the window's menus have
    MenuLook::apply(&shortcuts);
    shortcuts.addAction("Settings…")->setShortcut(QKeySequence("Ctrl+,"));
    shortcuts.addSeparator();
    shortcuts.addAction("Quit Lumra")->setShortcut(QKeySequence("Ctrl+Q"));
    shortcuts.addAction("Open beta")->setEnabled(false);

    struct Case {
        const char* name;
        QMenu* menu;
    } cases[] = {{"status", status.statusMenu()},
                 {"context", status.windowMenu()},
                 {"palette", palette},
                 {"shortcuts", &shortcuts}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.menu->isVisible()) c.menu->popup(QPoint(20, 20));
        QApplication::processEvents();
        const QImage image = c.menu->grab().toImage();
        if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) image.save(QString(dir) + "/menu-" + c.name + ".png");
        QAction* enabled = nullptr;
        int separators = 0;
        for (QAction* a : c.menu->actions()) {
            const QRect r = c.menu->actionGeometry(a);
            if (a->isSeparator()) {
                ++separators;
                EXPECT_LE(r.height(), 9);
                continue;
            }
            EXPECT_EQ(r.height(), MenuLook::itemHeight) << a->text().toStdString();
            if (a->isEnabled() && !enabled) enabled = a;
            // The ground inside the item, left of its text: dark.
            const QColor ground = image.pixelColor(r.left() + 3, r.center().y());
            EXPECT_LT(ground.value(), 70) << a->text().toStdString() << " " << ground.name().toStdString();
        }
        ASSERT_TRUE(enabled);
        auto brightest = [&](const QRect& r) {
            int best = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, image.pixelColor(x, y).value());
            return best;
        };
        EXPECT_GT(brightest(c.menu->actionGeometry(enabled)), 200) << "white text";
        for (QAction* a : c.menu->actions()) {
            if (a->isSeparator() || a->isEnabled()) continue;
            EXPECT_LT(brightest(c.menu->actionGeometry(a)), 190) << "dimmed: " << a->text().toStdString();
        }
        for (QAction* a : c.menu->actions()) {
            if (a->shortcut().isEmpty()) continue;
            const QRect r = c.menu->actionGeometry(a);
            // The shortcut's text sits at the right, clear of the title.
            EXPECT_GT(brightest(QRect(r.right() - 40, r.top(), 30, r.height())), 120) << a->text().toStdString();
        }
        c.menu->hide();
    }
    PaletteMenu::closeCurrent();
}

TEST(StatusMenu, aPendingOfferComesFirstAndItsItemsChooseOnce) {
    Rig rig;
    std::vector<std::pair<std::string, std::string>> offer = {{"copy", "Copy"}, {"send:a1", "Send to Writer"}};
    std::vector<std::string> chosen;
    StatusMenu::Actions actions;
    actions.offer = [&] { return offer; };
    actions.choose = [&](const std::string& key) {
        chosen.push_back(key);
        offer.clear();
    };
    StatusMenu menu(rig.engine, actions);
    menu.install();
    menu.fill(*menu.statusMenu(), true);
    auto shown = titles(*menu.statusMenu());
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 4),
              (std::vector<std::string>{"Copy", "Send to Writer", "-", "Open Lumra"}));
    item(*menu.statusMenu(), "Send to Writer")->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"send:a1"});
    menu.fill(*menu.statusMenu(), true);
    EXPECT_EQ(titles(*menu.statusMenu()).front(), "Open Lumra") << "the offer went with the choice";
}

TEST(StatusMenu, theNotificationOrbsTakeStateIsTheTrayItemsTooltipTakeAfterTake) {
    FakePortalBus bus;
    ASSERT_TRUE(bus.ok()) << bus.why();
    Rig rig;
    auto orb = std::make_unique<NoticeOrb>(std::make_shared<portal::DesktopNotifications>(bus.address()));
    auto menu = std::make_unique<StatusMenu>(rig.engine, StatusMenu::Actions{});
    menu->install();
    menu->showCaptionsOf(*orb);
    EXPECT_EQ(menu->trayText(), "Lumra");
    // Three takes, one paused on the way.
    for (int take = 1; take <= 3; ++take) {
        SCOPED_TRACE("take " + std::to_string(take));
        orb->speaking();
        EXPECT_EQ(menu->trayText(), "Lumra — Recording");
        if (take == 2) {
            orb->say("Paused", false);
            EXPECT_EQ(menu->trayText(), "Lumra — Paused");
            orb->speaking();
            EXPECT_EQ(menu->trayText(), "Lumra — Recording");
        }
        orb->rest();
        EXPECT_EQ(menu->trayText(), "Lumra");
    }
    // The menu goes first at quit: the orb's last captions reach nothing.
    menu.reset();
    orb->speaking();
    orb->rest();
}

}  // namespace
}  // namespace lumra::testing
