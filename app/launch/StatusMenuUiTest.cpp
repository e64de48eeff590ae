#include "app/launch/StatusMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include "app/capture/DictationRig.h"
#include "app/startup/Beta.h"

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

    // Without a tray (offscreen), the orb's secondary click shows the menu instead of the window.
    EXPECT_FALSE(menu.hasTray());
    menu.secondaryClick(QPoint(10, 10));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(menu.statusMenu()->isVisible());
    menu.statusMenu()->hide();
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

}  // namespace
}  // namespace lumra::testing
