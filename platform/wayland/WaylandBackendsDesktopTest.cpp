// The Wayland backends against a real compositor (a headless sway run as the
// session's user): the paste key through our virtual keyboard lands in a
// focused Wayland field, the clipboard is read, written and restored
// without any surface of ours having the focus, the toplevel in front is
// the focused app, and the orb's overlay layer is drawn where its geometry
// says, over the windows, without taking the focus.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QRegion>
#include <QWindow>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <wayland-client.h>
#include <wayland-protocols/virtual-keyboard-unstable-v1-client.h>
#include <wayland-protocols/wlr-data-control-unstable-v1-client.h>
#include <wayland-protocols/wlr-virtual-pointer-unstable-v1-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/Backends.h"
#include "platform/wayland/Connection.h"
#include "platform/wayland/LayerSurface.h"
#include "platform/wayland/ScreenCopy.h"
#include "platform/wayland/Session.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"

namespace lumra::wayland {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::slurp;
using testing::WaylandSession;

constexpr int screenW = 1280, screenH = 800;

// Qt's events turn while waiting: the overlay's surface is Qt's.
bool waitFor(const std::function<bool()>& done, double seconds = 15) {
    return eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        seconds);
}

class WaylandBackendsDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::WaylandOptions o;
        o.width = screenW;
        o.height = screenH;
        session = new WaylandSession(o);
        if (!session->ok()) return;
        // This process is a client of the session's compositor, with a
        // runtime folder of its own.
        own = new testing::TempDir();
        setenv("XDG_RUNTIME_DIR", own->path().c_str(), 1);
        setenv("WAYLAND_DISPLAY", (session->runtime() / session->waylandDisplay()).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        unsetenv("DISPLAY");
        prepareToolkit();
        static int argc = 1;
        static char name[] = "wayland-backends";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        connection = Connection::open();
    }
    static void TearDownTestSuite() {
        connection.reset();
        // The toolkit leaves the compositor before the compositor goes.
        delete app;
        app = nullptr;
        delete session;
        session = nullptr;
        delete own;
        own = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*session);
        ASSERT_TRUE(connection) << "no connection to the session's compositor";
        ASSERT_EQ(qGuiApp->platformName(), "wayland");
    }

    // A Wayland Qt field with the focus; its text is reported to `report`.
    pid_t focusedField(const fs::path& report) {
        const pid_t field = session->launch({session->reachable(testing::DesktopSession::testFieldApp()).string(),
                                             "--report", report.string()});
        EXPECT_GT(field, 0);
        EXPECT_TRUE(eventually([&] { return session->focusedAppId() == "lumra-test-field"; }, 30))
            << session->logOf(field);
        return field;
    }

    std::string pasted(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"wl-paste", "--no-newline"};
        all.insert(all.end(), args.begin(), args.end());
        std::string out;
        if (session->run(all, 10.0, &out) != 0) return "<none>";
        return out;
    }

    static inline WaylandSession* session = nullptr;
    static inline testing::TempDir* own = nullptr;
    static inline QApplication* app = nullptr;
    static inline std::shared_ptr<Connection> connection;
};

TEST_F(WaylandBackendsDesktop, TheCompositorOffersWhatTheBackendsNeed) {
    for (const char* name : {"zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                             "zwlr_foreign_toplevel_manager_v1", "zwlr_layer_shell_v1", "wl_seat"})
        EXPECT_TRUE(connection->offers(name)) << name;
    EXPECT_NE(connection->seat(), nullptr);
    EXPECT_TRUE(layerShellOffered());
    EXPECT_EQ(overlayUnavailable(), "");
}

TEST_F(WaylandBackendsDesktop, ThePasteKeyLandsTheClipboardInTheFocusedFieldEachTime) {
    auto board = dataControl(connection);
    auto keys = virtualKeyboard(connection);
    ASSERT_TRUE(board && keys);
    const fs::path report = session->scratch() / "paste.txt";
    const pid_t field = focusedField(report);
    ASSERT_TRUE(board->write({{{{desktop::Pasteboard::textType, "words "}}}}));
    // Three takes into one field: each paste adds, none is lost or doubled.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(keys->postPaste(false)) << "take " << i;
        std::string want;
        for (int k = 0; k < i; ++k) want += "words ";
        EXPECT_TRUE(eventually([&] { return slurp(report) == want; }, 15))
            << "take " << i << ": " << slurp(report) << "\n" << session->logOf(field);
    }
    // Nothing else reached the field: no modifier stays down, so typing is plain.
    ASSERT_EQ(session->run({"wtype", "ok"}), 0);
    EXPECT_TRUE(eventually([&] { return slurp(report) == "words words words ok"; }, 15)) << slurp(report);
    EXPECT_EQ(keys->modifiersDown(), 0u);
    session->stop(field);
}

// The chord itself, as the focused app gets it: Control+V, and
// Control+Shift+V for a terminal; each press once, and nothing else.
TEST_F(WaylandBackendsDesktop, ThePasteIsControlVAndControlShiftVForATerminal) {
    auto keys = virtualKeyboard(connection);
    ASSERT_TRUE(keys);
    const fs::path report = session->scratch() / "keys.txt";
    const pid_t logger = session->launch(
        {session->reachable(testing::buildDir() / "tests" / "lumra-test-key-log").string(), report.string()});
    ASSERT_TRUE(session->focus(logger, 30)) << session->logOf(logger);
    ASSERT_TRUE(keys->postPaste(false));
    ASSERT_TRUE(keys->postPaste(true));
    ASSERT_TRUE(keys->postPaste(false));
    EXPECT_TRUE(eventually([&] { return slurp(report) == "Ctrl+V\nCtrl+Shift+V\nCtrl+V\n"; }, 15)) << slurp(report);
    session->stop(logger);
}

// Shift held on another keyboard (the person's) while the paste goes out:
// the keystroke stays Control+V, so the field still pastes.
TEST_F(WaylandBackendsDesktop, AShiftHeldOnAnotherKeyboardDoesNotRideAlongWithThePaste) {
    auto board = dataControl(connection);
    auto keys = virtualKeyboard(connection);
    ASSERT_TRUE(board && keys);
    auto other = Connection::open();
    ASSERT_TRUE(other);
    zwp_virtual_keyboard_v1* held = nullptr;
    other->call([&] {
        auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            other->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
        held = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, other->seat());
        xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap* map = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
        const std::size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("held-keymap", MFD_CLOEXEC);
        ASSERT_EQ(::write(fd, text, size), static_cast<ssize_t>(size));
        zwp_virtual_keyboard_v1_keymap(held, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
        ::close(fd);
        const std::uint32_t shift = 1u << xkb_keymap_mod_get_index(map, XKB_MOD_NAME_SHIFT);
        free(text);
        xkb_keymap_unref(map);
        xkb_context_unref(ctx);
        zwp_virtual_keyboard_v1_key(held, 1, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_modifiers(held, shift, 0, 0, 0);
        other->roundtrip();
    });
    ASSERT_NE(held, nullptr);
    const fs::path report = session->scratch() / "held.txt";
    const pid_t field = focusedField(report);
    ASSERT_TRUE(board->write({{{{desktop::Pasteboard::textType, "plain"}}}}));
    // (Control+Shift+V, as a terminal's paste, pastes nothing in this field.)
    ASSERT_TRUE(keys->postPaste(false));
    EXPECT_TRUE(eventually([&] { return slurp(report) == "plain"; }, 15)) << slurp(report);
    other->call([&] {
        zwp_virtual_keyboard_v1_key(held, 2, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
        zwp_virtual_keyboard_v1_modifiers(held, 0, 0, 0, 0);
        zwp_virtual_keyboard_v1_destroy(held);
        other->roundtrip();
    });
    session->stop(field);
}

TEST_F(WaylandBackendsDesktop, TheClipboardIsSavedWrittenCheckedAndRestoredWithoutTheFocus) {
    auto board = dataControl(connection);
    ASSERT_TRUE(board);
    // Another app owns the clipboard.
    const long start = board->changeCount();
    ASSERT_EQ(session->run({"wl-copy", "--type", "text/html", "<b>kept</b>"}), 0);
    ASSERT_TRUE(eventually([&] { return board->changeCount() != start; }));
    auto saved = board->read();
    ASSERT_EQ(saved.items.size(), 1u);
    ASSERT_NE(saved.items[0].find("text/html"), nullptr);
    EXPECT_EQ(*saved.items[0].find("text/html"), "<b>kept</b>");
    EXPECT_EQ(saved.unreadableTypes, 0);

    // Our write takes, with every type it carries and the text's other names.
    const desktop::ClipItem ours{{{desktop::Pasteboard::textType, "dictated words"},
                                  {"application/x-lumra-test", std::string("bin\0ary", 7)}}};
    auto count = board->write({ours});
    ASSERT_TRUE(count);
    EXPECT_EQ(board->changeCount(), *count);
    EXPECT_EQ(board->text(), "dictated words");
    EXPECT_EQ(pasted(), "dictated words");
    EXPECT_EQ(pasted({"--type", "text/plain"}), "dictated words");
    EXPECT_EQ(pasted({"--type", "application/x-lumra-test"}), std::string("bin\0ary", 7));

    // The check: another app's change after ours moves the count.
    ASSERT_EQ(session->run({"wl-copy", "someone else"}), 0);
    EXPECT_TRUE(eventually([&] { return board->changeCount() != *count; }));
    EXPECT_EQ(board->text(), "someone else");

    // Restored: what the other app held, by its own type.
    ASSERT_TRUE(board->write(saved.items));
    EXPECT_EQ(pasted({"--type", "text/html"}), "<b>kept</b>");
    // Twice in a row, as two takes do.
    ASSERT_TRUE(board->write({ours}));
    ASSERT_TRUE(board->write(saved.items));
    EXPECT_EQ(pasted({"--type", "text/html"}), "<b>kept</b>");

    // An empty clipboard restored as empty.
    ASSERT_TRUE(board->write({}));
    EXPECT_EQ(pasted(), "<none>");
    EXPECT_TRUE(board->read().items.empty());
    EXPECT_EQ(board->text(), std::nullopt);
}

// Another app reading the clipboard through data control on a connection of
// its own: it asks for the selection's text into a pipe whose read end it
// keeps, closes at once or reads, as it likes.
class ClipboardReader {
public:
    ClipboardReader() {
        display_ = wl_display_connect(nullptr);
        if (!display_) return;
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &registryListener, this);
        wl_display_roundtrip(display_);
        wl_registry_destroy(registry);
        if (!manager_ || !seat_) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
        wl_display_roundtrip(display_);
    }
    ~ClipboardReader() {
        if (selection_) zwlr_data_control_offer_v1_destroy(selection_);
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (display_) wl_display_disconnect(display_);
    }
    bool ok() const { return device_ != nullptr; }
    // The read end of the pipe the selection's owner now writes to; -1 when
    // there is no selection.
    int ask() {
        wl_display_roundtrip(display_);
        if (!selection_) return -1;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(selection_, "text/plain;charset=utf-8", fds[1]);
        wl_display_roundtrip(display_);
        ::close(fds[1]);
        return fds[0];
    }

private:
    static void onGlobal(void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<ClipboardReader*>(data);
        if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
            self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 2));
        else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_)
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    }
    static void onGlobalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
    static void onDataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<ClipboardReader*>(data);
        if (self->selection_ && self->selection_ != offer) zwlr_data_control_offer_v1_destroy(self->selection_);
        self->selection_ = offer;
    }
    static void onFinished(void*, zwlr_data_control_device_v1*) {}
    static void onPrimary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        if (offer) zwlr_data_control_offer_v1_destroy(offer);
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener = {onDataOffer, onSelection, onFinished,
                                                                             onPrimary};

    wl_display* display_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_offer_v1* selection_ = nullptr;
};

// The read end's writer is gone: every byte written is there and no one
// writes more.
bool writerClosed(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

TEST_F(WaylandBackendsDesktop, ClipboardReadersThatLeaveEarlyOrNeverReadEndNeitherTheAppNorItsServing) {
    auto board = dataControl(connection);
    ASSERT_TRUE(board);
    // More than a pipe holds, so the writing waits on the reader.
    std::string big(4u << 20, 'w');
    ASSERT_TRUE(board->write({{{{desktop::Pasteboard::textType, big}}}}));
    // As a program that ignored nothing yet: a write to a pipe whose reader
    // went raises SIGPIPE, which would end this test program.
    struct sigaction dfl {}, before {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &before), 0);

    ClipboardReader reader;
    ASSERT_TRUE(reader.ok());
    // Readers that close their end before reading anything, a few times over.
    for (int i = 0; i < 5; ++i) {
        const int fd = reader.ask();
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // A reader that never reads: its pipe is closed within a bounded time,
    // after what fitted in it.
    const int stuck = reader.ask();
    ASSERT_GE(stuck, 0);
    EXPECT_TRUE(eventually([&] { return writerClosed(stuck); }, 30)) << "the clipboard's writer still holds the pipe";
    ::close(stuck);
    // And one that reads gets every byte, the same selection still served.
    EXPECT_EQ(pasted(), big);
    sigaction(SIGPIPE, &before, nullptr);
}

// Another app's text is offered under five names: it is saved once, and a
// text larger than what a save keeps is left out and counted, not held.
TEST_F(WaylandBackendsDesktop, TheSavedClipboardHoldsItsTextOnceAndLeavesOutWhatIsTooLarge) {
    auto board = dataControl(connection);
    ASSERT_TRUE(board);
    struct Case {
        const char* what;
        std::size_t bytes;
        std::size_t kept;   // types in the saved item
        int oversized;
    } cases[] = {
        {"a text of 1 MB", std::size_t(1) << 20, 1, 0},
        {"a text past the cap", desktop::Pasteboard::maxSavedBytes + 4096, 0, 1},
    };
    for (auto& c : cases) {
        const long before = board->changeCount();
        ASSERT_EQ(session->run({"sh", "-c", "head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' w | wl-copy"},
                               60.0),
                  0)
            << c.what;
        ASSERT_TRUE(eventually([&] { return board->changeCount() != before; })) << c.what;
        auto saved = board->read();
        ASSERT_EQ(saved.items.size(), 1u) << c.what;
        EXPECT_EQ(saved.items[0].types.size(), c.kept) << c.what;
        EXPECT_EQ(saved.oversizedTypes, c.oversized) << c.what;
        EXPECT_EQ(saved.unreadableTypes, 0) << c.what;
        if (c.kept) {
            EXPECT_EQ(saved.items[0].types[0].second.size(), c.bytes) << c.what;
            EXPECT_FALSE(saved.unreadableItem) << c.what;
        }
        // Restored, the text is offered under its other names again.
        if (c.kept) {
            ASSERT_TRUE(board->write(saved.items)) << c.what;
            EXPECT_EQ(pasted({"--type", "text/plain"}).size(), c.bytes) << c.what;
        }
    }
}

// Backends let go while the connection's thread is busy past any wait: the
// release does not wait on the thread, their proxies go on it once it is
// free, and what the compositor sends next (a new window's toplevel, a new
// selection) reaches nothing that is gone.
TEST_F(WaylandBackendsDesktop, BackendsLetGoWhileTheConnectionIsBusyEndOnItsThread) {
    auto toplevels = foreignToplevels(connection);
    auto board = dataControl(connection);
    auto copy = ScreenCopy::open(connection);
    ASSERT_TRUE(toplevels && board && copy);
    std::atomic<bool> busy{true}, ran{false};
    connection->post([&] {
        while (busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::atomic<bool> released{false};
    std::thread letGo([&] {
        toplevels.reset();
        board.reset();
        copy.reset();
        released = true;
    });
    // Released without the thread: nothing waited on it.
    EXPECT_TRUE(eventually([&] { return released.load(); }, 30));
    busy = false;
    letGo.join();
    connection->post([&] { ran = true; });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // Events for the proxies of the ones let go would reach freed memory.
    EXPECT_FALSE(connection->broken());
    auto again = foreignToplevels(connection);
    ASSERT_TRUE(again);
    const pid_t field = focusedField(session->scratch() / "after.txt");
    EXPECT_TRUE(eventually([&] { return again->active() && again->active()->appId == "lumra-test-field"; }));
    ASSERT_EQ(session->run({"wl-copy", "after the release"}), 0);
    EXPECT_TRUE(connection->call([] {}));
    EXPECT_FALSE(connection->broken());
    session->stop(field);
}

TEST_F(WaylandBackendsDesktop, TheToplevelInFrontIsTheFocusedApp) {
    auto toplevels = foreignToplevels(connection);
    ASSERT_TRUE(toplevels);
    const pid_t field = focusedField(session->scratch() / "front.txt");
    EXPECT_TRUE(eventually([&] {
        auto a = toplevels->active();
        return a && a->appId == "lumra-test-field" && a->title == "Test field";
    })) << (toplevels->active() ? toplevels->active()->appId : "none");
    session->stop(field);
    EXPECT_TRUE(eventually([&] { return !toplevels->active() || toplevels->active()->appId != "lumra-test-field"; }));
}

// A solid square the screenshot can find; it counts the clicks it gets.
class Swatch : public QWidget {
public:
    Swatch() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {}
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 0)); }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
    void enterEvent(QEnterEvent*) override { ++entered; }
    int clicks = 0;
    int entered = 0;
};

TEST_F(WaylandBackendsDesktop, TheOverlaySitsWhereItsGeometrySaysOverWindowsWithoutTheFocus) {
    const pid_t field = focusedField(session->scratch() / "overlay.txt");
    Swatch swatch;
    ASSERT_TRUE(makeOverlay(&swatch));
    const fs::path shot = session->scratch() / "overlay-test.png";
    auto redAt = [&](int x, int y) {
        if (!session->screenshot(shot)) return false;
        QImage image(QString::fromStdString(shot.string()));
        return !image.isNull() && image.pixelColor(x, y) == QColor(255, 0, 0);
    };
    struct Place {
        int x, y;
    };
    // Shown, hidden and shown again, at two places: the role is given anew
    // to each new surface, and moves follow.
    for (Place p : {Place{100, screenH - 60 - 50}, Place{700, 300}, Place{100, screenH - 60 - 50}}) {
        swatch.setGeometry(p.x, p.y, 120, 60);
        swatch.show();
        overlayShown(&swatch);
        ASSERT_TRUE(waitFor([&] { return overlayState(&swatch).layered; }));
        const auto s = overlayState(&swatch);
        EXPECT_EQ(s.left, p.x);
        EXPECT_EQ(s.bottom, screenH - p.y - 60);
        EXPECT_TRUE(waitFor([&] { return redAt(p.x + 60, p.y + 30); }, 20)) << p.x << "," << p.y;
        EXPECT_FALSE(redAt(p.x - 5, p.y + 30));
        // The field keeps the keyboard.
        EXPECT_EQ(session->focusedAppId(), "lumra-test-field");
        swatch.hide();
        QCoreApplication::processEvents();
        EXPECT_FALSE(overlayState(&swatch).layered);
        EXPECT_TRUE(waitFor([&] { return !redAt(p.x + 60, p.y + 30); }, 20));
    }
    session->stop(field);
}

// Clicks reach the overlay only inside its input region; elsewhere they go
// to the window below, as on the orb's empty corners.
TEST_F(WaylandBackendsDesktop, TheOverlayTakesClicksOnlyInsideItsInputRegion) {
    const pid_t field = focusedField(session->scratch() / "clicks.txt");
    Swatch swatch;
    ASSERT_TRUE(makeOverlay(&swatch));
    swatch.setGeometry(200, 300, 200, 100);
    swatch.show();
    overlayShown(&swatch);
    ASSERT_TRUE(waitFor([&] { return overlayState(&swatch).layered; }));
    swatch.windowHandle()->setMask(QRegion(0, 0, 100, 100));  // the left half
    // A pointer of the test's own: the headless compositor has none.
    zwlr_virtual_pointer_v1* pointer = nullptr;
    connection->call([&] {
        auto* manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            connection->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        if (manager) pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, connection->seat());
        connection->roundtrip();
    });
    ASSERT_NE(pointer, nullptr);
    std::uint32_t time = 1;
    auto click = [&](int x, int y) {
        connection->call([&] {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, time++, x, y, screenW, screenH);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, time++, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, time++, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
            connection->roundtrip();
        });
    };
    // The toolkit takes the new pointer once the seat says it has one: moved
    // over the overlay until the overlay hears it.
    ASSERT_TRUE(waitFor([&] {
        connection->call([&] {
            const auto at = time++;
            zwlr_virtual_pointer_v1_motion_absolute(pointer, at, 240 + at % 5, 350, screenW, screenH);
            zwlr_virtual_pointer_v1_frame(pointer);
            connection->roundtrip();
        });
        return swatch.entered > 0;
    }));
    // Twice on the left half, as a person clicks again; then the right half.
    for (int want = 1; want <= 2; ++want) {
        click(250, 350);
        EXPECT_TRUE(waitFor([&] { return swatch.clicks == want; })) << swatch.clicks;
    }
    click(350, 350);
    // The click went below: a round trip through the compositor later, still two.
    click(250, 350);
    EXPECT_TRUE(waitFor([&] { return swatch.clicks >= 3; }));
    EXPECT_EQ(swatch.clicks, 3);
    connection->call([&] { zwlr_virtual_pointer_v1_destroy(pointer); });
    session->stop(field);
}

}  // namespace
}  // namespace lumra::wayland
