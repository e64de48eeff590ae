// The clipboard and the paste keystroke on a private desktop: our writes are
// checked, other apps' clipboards are read whole, the change counter moves
// for every change, a clipboard owner that never answers costs a read its
// deadline and the GUI thread nothing, the primary selection is ours to
// write and read, and every paste key reaches the focused field even while
// the user still holds Shift (which is pressed again afterwards).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "platform/ports/KeyPoster.h"
#include "platform/desktop/PostedEvents.h"
#include "platform/desktop/XSelection.h"
#include "platform/ports/Pasteboard.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/StubbornClipboard.h"
#include "tests/support/TestData.h"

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

using lumra::testing::StubbornClipboard;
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
        LUMRA_NEED_DESKTOP(*desk);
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

TEST_F(PasteTest, AnotherOwnersClipboardIsReadWithinOneDeadlineWhileTheGuiThreadTurns) {
    struct Case {
        std::string name;
        std::vector<std::string> listed;
        std::map<std::string, std::string> served;
        bool timedOut;
        bool unreadableItem;
        std::size_t typesRead;
        int unreadable;
    };
    const std::vector<std::string> eight = {"UTF8_STRING", "text/html", "image/png", "text/uri-list",
                                            "application/x-one", "application/x-two", "application/x-three",
                                            "application/x-four"};
    std::string image(300 * 1024, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);
    const Case cases[] = {
        {"serves nothing", eight, {}, true, true, 0, 8},
        {"serves its text only", eight, {{"UTF8_STRING", "the words it serves"}}, true, false, 1, 7},
        // The control: an owner that answers everything, a large image in pieces.
        {"serves all, its image in pieces",
         {"UTF8_STRING", "image/png"},
         {{"UTF8_STRING", "the words it serves"}, {"image/png", image}},
         false,
         false,
         2,
         0},
    };
    for (const auto& c : cases) {
        StubbornClipboard owner(c.listed, c.served, 16 * 1024);
        ASSERT_TRUE(owner.owns()) << c.name;
        std::atomic<bool> done{false};
        // Read where the paste reads: off the GUI thread.
        auto read = std::async(std::launch::async, [&] {
            auto r = board->read();
            done = true;
            return r;
        });
        // The GUI thread keeps turning while the read waits on the owner.
        bool turnedWhileWaiting = false;
        EXPECT_TRUE(pump(
            [&] {
                if (owner.asked() > 0 && !done) turnedWhileWaiting = true;
                return done.load();
            },
            60))
            << c.name;
        if (c.timedOut) {
            EXPECT_TRUE(turnedWhileWaiting) << c.name;
        }
        const ClipRead r = read.get();
        EXPECT_EQ(r.timedOut, c.timedOut) << c.name;
        EXPECT_EQ(r.unreadableItem, c.unreadableItem) << c.name;
        EXPECT_EQ(r.unreadableTypes, c.unreadable) << c.name;
        ASSERT_EQ(r.items.size(), 1u) << c.name;
        EXPECT_EQ(r.items[0].types.size(), c.typesRead) << c.name;
        if (c.typesRead) {
            ASSERT_TRUE(r.items[0].find(Pasteboard::textType)) << c.name;
            EXPECT_EQ(*r.items[0].find(Pasteboard::textType), "the words it serves") << c.name;
        }
        if (c.served.count("image/png")) {
            ASSERT_TRUE(r.items[0].find("image/png")) << c.name;
            EXPECT_TRUE(*r.items[0].find("image/png") == image) << c.name << ": " << r.items[0].find("image/png")->size();
        }
        // The text alone is read the same way.
        auto text = std::async(std::launch::async, [&] { return board->text(); });
        EXPECT_TRUE(pump([&] { return text.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
        EXPECT_EQ(text.get(), c.typesRead ? std::optional<std::string>("the words it serves") : std::nullopt) << c.name;
    }
}

// The owner of our own, with no toolkit behind it: another app pastes its
// words, a large type reaches another client in pieces, and once another
// app copies, its counter moves and it reads that app's clipboard.
TEST_F(PasteTest, AClipboardOwnerOfOurOwnServesOtherAppsWithoutTheToolkit) {
    auto owner = Pasteboard::xOwner();
    ASSERT_TRUE(owner);
    TempDir out;
    const auto file = out / "field.txt";
    const pid_t pid =
        desk->launch({DesktopSession::testFieldApp().string(), "--text", "typed: ", "--report", file.string()});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    std::string large(300 * 1024, 'x');
    for (std::size_t i = 0; i < large.size(); i += 997) large[i] = static_cast<char>('a' + i % 26);
    ClipItem item;
    item.types = {{Pasteboard::textType, "words from the owner"}, {"application/x-lumra-test", large}};
    const long before = owner->changeCount();
    auto count = owner->write({item});
    ASSERT_TRUE(count);
    EXPECT_GT(*count, before);
    EXPECT_EQ(owner->changeCount(), *count);
    EXPECT_EQ(owner->text(), std::optional<std::string>("words from the owner"));
    ASSERT_EQ(desk->run({"xdotool", "key", "--clearmodifiers", "End", "ctrl+v"}), 0);
    EXPECT_TRUE(pump([&] { return readFile(file) == "typed: words from the owner"; })) << readFile(file);

    ClipRead other;
    XSelection::read("", "CLIPBOARD", other, nullptr);
    ASSERT_EQ(other.items.size(), 1u);
    EXPECT_EQ(other.items[0].find(Pasteboard::textType) ? *other.items[0].find(Pasteboard::textType) : "",
              "words from the owner");
    const std::string* got = other.items[0].find("application/x-lumra-test");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), large.size());
    EXPECT_TRUE(*got == large);

    const long mine = owner->changeCount();
    ASSERT_EQ(desk->run({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"}), 0);
    EXPECT_TRUE(pump([&] { return owner->changeCount() > mine; }));
    std::optional<std::string> theirs;
    EXPECT_TRUE(pump([&] { return (theirs = owner->text()) && *theirs == "typed: words from the owner"; }))
        << theirs.value_or("-");
    desk->stop(pid);
}

// The paste keeps the words on the clipboard until the app has read them:
// each backend counts the reads of what it holds, and an app asking only
// which types there are has read nothing.
TEST_F(PasteTest, ReadsOfWhatWeHoldAreCountedAndAskingForTheTypesIsNoRead) {
    const std::pair<const char*, std::shared_ptr<Pasteboard>> boards[] = {{"toolkit", board},
                                                                           {"own owner", Pasteboard::xOwner()}};
    for (const auto& [what, b] : boards) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(b);
        ClipItem item;
        item.types = {{Pasteboard::textType, std::string("words for ") + what}};
        ASSERT_TRUE(b->write({item}));
        ASSERT_TRUE(b->readCount());
        // xclip asks while the GUI thread turns and serves it.
        auto xclip = [&](std::vector<std::string> args) {
            auto done = std::async(std::launch::async, [&] { return desk->run(args, 10); });
            pump([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
            return done.get();
        };
        const long before = *b->readCount();
        ASSERT_EQ(xclip({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}), 0);
        pump([] { return false; }, 0.2);
        EXPECT_EQ(b->readCount(), before);
        ASSERT_EQ(xclip({"xclip", "-o", "-selection", "clipboard"}), 0);
        EXPECT_TRUE(pump([&] { return b->readCount() > before; })) << *b->readCount();
    }
}

// An X client of the test's own with a window that can take the keyboard
// focus, asking which types the clipboard holds when told.
class Lister {
public:
    Lister() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;  // mapped at once, no window manager between
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 40, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect, &a);
        XMapWindow(d_, w_);
        XSync(d_, False);
    }
    ~Lister() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    void focus() {
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    // Asks, and waits for the answer while the GUI thread serves it.
    bool ask() {
        const Atom clipboard = XInternAtom(d_, "CLIPBOARD", False), targets = XInternAtom(d_, "TARGETS", False);
        XConvertSelection(d_, clipboard, targets, XInternAtom(d_, "LUMRA_TEST_TYPES", False), w_, CurrentTime);
        XFlush(d_);
        return pump([&] {
            XEvent e;
            return XCheckTypedWindowEvent(d_, w_, SelectionNotify, &e) == True;
        });
    }

private:
    Display* d_;
    Window w_ = 0;
};

// An app that asks which types the clipboard holds whenever it changes (seen
// asking with no paste key out) has not listed what we hold until it asks
// again after our next write; one that asks only after a paste key, or never,
// is waited for by nothing.
TEST_F(PasteTest, AnAppAskingTheTypesAtEachChangeHasListedOnlyOnceItAskedAfterOurLastWrite) {
    Lister watcher, paster;
    ASSERT_TRUE(watcher.ok() && paster.ok());
    ClipItem item;
    item.types = {{Pasteboard::textType, "one"}};
    auto write = [&](const char* words) {
        item.types[0].second = words;
        return board->write({item}).has_value();
    };
    ASSERT_TRUE(write("one"));
    ASSERT_TRUE(watcher.ask());  // no key out: a watch of changes

    paster.focus();
    ASSERT_TRUE(write("two"));
    EXPECT_TRUE(board->focusHasListed()) << "it never asked";
    board->pasteKeyGoes();
    ASSERT_TRUE(paster.ask());  // the paste's own question
    ASSERT_TRUE(write("three"));
    EXPECT_TRUE(board->focusHasListed()) << "it asks only after a paste key";

    watcher.focus();
    EXPECT_FALSE(board->focusHasListed()) << "not asked since the last write";
    ASSERT_TRUE(watcher.ask());
    EXPECT_TRUE(board->focusHasListed());
    ASSERT_TRUE(write("four"));
    EXPECT_FALSE(board->focusHasListed());
    ASSERT_TRUE(watcher.ask());
    EXPECT_TRUE(board->focusHasListed());
}

TEST_F(PasteTest, ThePrimarySelectionIsOursToWriteAndXtermPastesItWithShiftInsert) {
    auto primary = Pasteboard::qtPrimary();
    ASSERT_TRUE(primary);
    auto keys = KeyPoster::xtest();
    ASSERT_TRUE(keys);
    TempDir out;
    const auto file = out / "typed.txt";
    // Without line editing, cat writes each byte as the terminal gets it.
    const pid_t pid = desk->launch({"xterm", "-e", "sh", "-c", "stty -icanon -echo; cat > '" + file.string() + "'"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    const long clipboard = board->changeCount();
    ClipItem item;
    item.types = {{Pasteboard::textType, "from the primary"}};
    const long before = primary->changeCount();
    auto count = primary->write({item});
    ASSERT_TRUE(count);
    EXPECT_GT(*count, before);
    EXPECT_EQ(primary->text(), std::optional<std::string>("from the primary"));
    EXPECT_EQ(board->changeCount(), clipboard) << "the clipboard is another selection";
    ASSERT_TRUE(keys->postPaste(PasteKey::shiftInsert));
    EXPECT_TRUE(pump([&] { return readFile(file) == "from the primary"; })) << readFile(file);
    EXPECT_TRUE(pump([&] { return keys->modifiersDown() == 0; }));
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
