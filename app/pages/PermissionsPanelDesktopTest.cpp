// The permissions panel on a real X server with a window manager: it comes up
// under the top of the screen without taking the activation from the app in
// front, a click on its button leaves that app active, and once everything is
// granted it reads the change and goes away by itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/pages/PermissionsPanel.h"
#include "app/window/PaletteButton.h"
#include "app/window/PalettePanel.h"
#include "platform/dispatch/Queue.h"
#include "platform/store/Defaults.h"
#include "tests/support/DesktopQtSuite.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using lumra::testing::DesktopSession;

class PermissionsPanelDesktop : public lumra::testing::DesktopQtSuite {
protected:
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        Defaults::resetStandardForTesting((desk->scratch() / "defaults").string());
    }
};

TEST_F(PermissionsPanelDesktop, ItFloatsOverTheAppInFrontWithoutTakingItsPlace) {
    const pid_t field = desk->launch({DesktopSession::testFieldApp().string(), "--title", "Other app"});
    ASSERT_GT(field, 0);
    const unsigned long other = desk->windowOf(field);
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(desk->activate(other));

    bool mic = false, ax = false;
    std::vector<std::string> said;
    PermissionsPanel::Checks checks{[&] { return mic; }, [] { return true; }, [&] { return ax; }};
    PermissionsPanel::Asks asks{[&] { said.push_back("trust"); },
                                [&](const std::string& pane, QWidget*) { said.push_back(pane); }};
    PermissionsPanel panel(checks, asks);
    panel.show();
    PalettePanel* window = panel.panel();
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_EQ(frame.y(), area.y() + 12);
    EXPECT_NEAR(frame.center().x(), area.center().x(), 1);
    EXPECT_EQ(frame.size(), QSize(PermissionsPanel::width, 3 * PermissionsPanel::rowHeight + 2));

    // A real click on the accessibility button: the trust is asked for, its
    // settings opened, and the app the user was in stays active.
    auto* button = panel.axRow()->button();
    const QPoint at = button->mapToGlobal(button->rect().center());
    ASSERT_EQ(desk->run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}), 0);
    ASSERT_TRUE(waitFor([&] { return said.size() == 2; })) << "the click did not reach the button";
    EXPECT_EQ(said, (std::vector<std::string>{"trust", "Privacy_Accessibility"}));
    EXPECT_EQ(desk->activeWindow(), other) << "the panel took the activation";
    if (const char* dir = std::getenv("LUMRA_SHOT_DIR"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString(dir) + "/permissions-panel-desktop.png");

    // Granted meanwhile: the running refresh turns the rows and the panel goes.
    mic = ax = true;
    EXPECT_TRUE(waitFor([&] { return panel.axRow()->shown() == true && panel.micRow()->shown() == true; }));
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); })) << "the panel stayed up with everything granted";
    EXPECT_FALSE(panel.refreshing());
    desk->stop(field);
}

}  // namespace
}  // namespace lumra
