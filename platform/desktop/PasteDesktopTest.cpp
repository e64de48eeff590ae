// The clipboard and the paste keystroke on a private desktop: our writes are
// checked, other apps' clipboards are read whole, the change counter moves
// for every change, and Control+V reaches the focused field even while the
// user still holds Shift (which is pressed again afterwards).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <thread>

#include "platform/ports/KeyPoster.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/ports/Pasteboard.h"
#include "tests/support/DesktopSession.h"

// After Qt: Xlib defines Bool and Status.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumra::desktop {
namespace {

unsigned XKeysymToKeycodeV() {
    Display* d = XOpenDisplay(nullptr);
    const unsigned code = d ? XKeysymToKeycode(d, XK_v) : 0;
    if (d) XCloseDisplay(d);
    return code;
}

using lumra::testing::DesktopSession;
using lumra::testing::readFile;
using lumra::testing::TempDir;

// Waits while the GUI thread keeps serving the clipboard.
bool pump(const std::function<bool()>& f, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

class PasteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new DesktopSession();
        if (desk->ok()) {
            static int argc = 1;
            static char name[] = "paste-test";
            static char* argv[] = {name, nullptr};
            app = new QGuiApplication(argc, argv);
        }
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        if (desk->missingTools()) GTEST_SKIP() << desk->why();
        ASSERT_TRUE(desk->ok()) << desk->why();
        board = Pasteboard::qt();
        ASSERT_TRUE(board);
    }
    static DesktopSession* desk;
    static QGuiApplication* app;
    std::shared_ptr<Pasteboard> board;
};
DesktopSession* PasteTest::desk = nullptr;
QGuiApplication* PasteTest::app = nullptr;

TEST_F(PasteTest, WritesAreCheckedAndOtherAppsClipboardsAreReadWhole) {
    const long before = board->changeCount();
    ClipItem item;
    item.types = {{Pasteboard::textType, "ünïcode words"}, {Pasteboard::pngType, std::string("\x89PNG\r\n", 6)}};
    auto count = board->write({item});
    ASSERT_TRUE(count);
    EXPECT_GT(*count, before);
    EXPECT_EQ(board->changeCount(), *count);
    EXPECT_EQ(board->text(), std::optional<std::string>("ünïcode words"));
    auto read = board->read();
    ASSERT_EQ(read.items.size(), 1u);
    ASSERT_TRUE(read.items[0].find("image/png"));
    EXPECT_EQ(*read.items[0].find("image/png"), std::string("\x89PNG\r\n", 6));

    // Another app copies: the counter moves and its text is read through X.
    TempDir out;
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--text", "copied elsewhere", "--report",
                                    (out / "field.txt").string()});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    const long mine = board->changeCount();
    ASSERT_EQ(desk->run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"}), 0);
    EXPECT_TRUE(pump([&] { return board->changeCount() > mine; }));
    std::optional<std::string> theirs;
    EXPECT_TRUE(pump([&] { return (theirs = board->text()) && *theirs == "copied elsewhere"; })) << theirs.value_or("-");
    auto whole = board->read();
    ASSERT_FALSE(whole.items.empty());
    EXPECT_FALSE(whole.unreadableItem);
    desk->stop(pid);
}

TEST_F(PasteTest, PasteKeyReachesTheFieldWhileShiftIsHeldAndShiftIsRestored) {
    auto keys = KeyPoster::xtest();
    ASSERT_TRUE(keys);
    TempDir out;
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--report", (out / "field.txt").string()});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    ClipItem item;
    item.types = {{Pasteboard::textType, "pasted words"}};
    ASSERT_TRUE(board->write({item}));

    ASSERT_EQ(desk->run({"xdotool", "keydown", "shift"}), 0);
    EXPECT_TRUE(pump([&] { return (keys->modifiersDown() & modifier::shift) != 0; }));
    ASSERT_TRUE(keys->postPaste(false));
    EXPECT_TRUE(pump([&] { return readFile(out / "field.txt") == "pasted words"; })) << readFile(out / "field.txt");
    // Shift is down again, as the user holds it.
    EXPECT_NE(keys->modifiersDown() & modifier::shift, 0u);
    ASSERT_EQ(desk->run({"xdotool", "keyup", "shift"}), 0);
    EXPECT_TRUE(pump([&] { return keys->modifiersDown() == 0; }));
    // Every key we posted was noted for the key listener, so it ignores them.
    EXPECT_TRUE(PostedEvents::shared().claim(PostedEvents::Kind::keyDown, XKeysymToKeycodeV()));
    desk->stop(pid);
}

}  // namespace
}  // namespace lumra::desktop
