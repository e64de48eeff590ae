// Other apps' fields through the accessibility layer, on a private desktop:
// the focused element of a Qt and a GTK app, roles, values, carets and
// ranges in UTF-16 units, password fields, the trust switch, and the turns
// of reads waiting for the accessibility thread.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ports/Accessibility.h"
#include "platform/desktop/DesktopWindows.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/DesktopSuite.h"
#include "tests/support/TestData.h"

namespace lumra::desktop {
namespace {

using lumra::testing::DesktopSession;
using lumra::testing::eventually;

std::string text(const AxAnswer& a) {
    std::string out;
    for (char16_t c : a.value.text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

class AccessibilityTest : public lumra::testing::DesktopSuite {
protected:
    static void TearDownTestSuite() {
        ax.reset();
        DesktopSuite::TearDownTestSuite();
    }
    void SetUp() override {
        DesktopSuite::SetUp();
        if (!ready()) return;
        if (!ax) ax = Accessibility::atspi();
        ASSERT_TRUE(ax);
    }
    // The focused element of the app with this pid, once its tree shows one.
    Element focusedOf(pid_t pid) {
        Element found;
        eventually(
            [&] {
                auto app = ax->application(pid, 0.5);
                if (!app) return false;
                auto f = ax->attribute(app, "AXFocusedUIElement", 0.5);
                if (!f.ok() || !f.value.element) return false;
                found = f.value.element;
                return true;
            },
            20.0);
        return found;
    }
    static std::shared_ptr<Accessibility> ax;
};
std::shared_ptr<Accessibility> AccessibilityTest::ax;

TEST_F(AccessibilityTest, QtFieldRoleValueCaretAndRangesCountUtf16) {
    EXPECT_TRUE(ax->trusted());
    // "a😀b": three code points, four UTF-16 units.
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--text", "a\xF0\x9F\x98\x80" "b cd"});
    const auto w = desk->windowOf(pid);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(desk->activate(w));
    Element field = focusedOf(pid);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->pid(), pid);
    EXPECT_EQ(text(ax->attribute(field, "AXRole", 0.25)), "AXTextField");
    EXPECT_EQ(ax->attribute(field, "AXSubrole", 0.25).error, ax::noValue);
    auto value = ax->attribute(field, "AXValue", 0.5);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value.text, u"a\U0001F600b cd");
    auto count = ax->attribute(field, "AXNumberOfCharacters", 0.5);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value.number, 7);
    // The caret sits at the end: 7 units, not 6 code points.
    auto caret = ax->attribute(field, "AXSelectedTextRange", 0.5);
    ASSERT_TRUE(caret.ok());
    EXPECT_EQ(caret.value.range, (AxRange{7, 0}));
    auto range = ax->stringForRange(field, {3, 4}, 0.5);
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(range.value.text, u"b cd");
    EXPECT_EQ(ax->stringForRange(field, {5, 9}, 0.5).error, ax::illegalArgument);

    // The same element through the desktop-wide focus, and equal to itself.
    auto sys = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 0.5);
    ASSERT_TRUE(sys.ok());
    EXPECT_TRUE(sameElement(sys.value.element, field));
    // Known without a read: the focus events name it.
    EXPECT_TRUE(ax->focusEventsName(field));
    EXPECT_FALSE(ax->focusEventsName(ax->application(pid, 0.5)));
    auto names = ax->attributeNames(field, 0.5);
    EXPECT_NE(std::find(names.begin(), names.end(), "AXSelectedTextRange"), names.end());
    auto window = ax->attribute(ax->application(pid, 0.5), "AXFocusedWindow", 0.5);
    ASSERT_TRUE(window.ok());
    EXPECT_EQ(text(ax->attribute(window.value.element, "AXRole", 0.25)), "AXWindow");
    // Walking up from the field reaches that window.
    Element n = field;
    bool reached = false;
    for (int i = 0; i < 20 && n && !reached; ++i) {
        reached = sameElement(n, window.value.element);
        auto p = ax->attribute(n, "AXParent", 0.25);
        n = p.ok() ? p.value.element : nullptr;
    }
    EXPECT_TRUE(reached);
    EXPECT_EQ(ax->setAttribute(ax->application(pid, 0.5), "AXManualAccessibility", AxValue::ofBool(true), 0.25),
              ax::success);
    desk->stop(pid);
}

// The layer started after the field took the focus: no focus event names it,
// and the desktop-wide focus is still the field.
TEST_F(AccessibilityTest, FocusTakenBeforeTheLayerStartedIsKnown) {
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--text", "before"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    ASSERT_TRUE(focusedOf(pid));
    // Nothing holds the layer's thread now (an element would): the next layer starts afresh.
    ax.reset();
    ax = Accessibility::atspi();
    ASSERT_TRUE(ax);
    auto sys = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 1.0);
    ASSERT_TRUE(sys.ok()) << sys.error;
    EXPECT_EQ(sys.value.element->pid(), pid);
    EXPECT_EQ(text(ax->attribute(sys.value.element, "AXValue", 0.5)), "before");
    desk->stop(pid);
}

// libatspi is one per process: a layer made while an element of the one
// before still lives goes on with that layer's thread, never a second one.
TEST_F(AccessibilityTest, ALayerMadeWhileAnEarlierOnesElementLivesSharesItsThread) {
    auto layerThreads = [] {
        int n = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            n += name == "accessibility";
        }
        return n;
    };
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--text", "kept"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    Element field = focusedOf(pid);
    ASSERT_TRUE(field);
    EXPECT_EQ(layerThreads(), 1);
    ax.reset();
    ax = Accessibility::atspi();
    ASSERT_TRUE(ax);
    EXPECT_EQ(layerThreads(), 1);
    // Both the element of the layer before and the new layer's reads are answered.
    EXPECT_EQ(text(ax->attribute(field, "AXValue", 0.5)), "kept");
    auto sys = ax->attribute(ax->systemWide(), "AXFocusedUIElement", 1.0);
    ASSERT_TRUE(sys.ok()) << sys.error;
    EXPECT_TRUE(sameElement(sys.value.element, field));
    field.reset();
    EXPECT_EQ(layerThreads(), 1);
    desk->stop(pid);
}

TEST_F(AccessibilityTest, PasswordFieldsAreSecureInBothToolkits) {
    const pid_t qt = desk->launch({DesktopSession::testFieldApp().string(), "--password", "--text", "hunter2"});
    ASSERT_TRUE(desk->activate(desk->windowOf(qt)));
    Element field = focusedOf(qt);
    ASSERT_TRUE(field);
    EXPECT_EQ(text(ax->attribute(field, "AXSubrole", 0.25)), "AXSecureTextField");
    desk->stop(qt);

    LUMRA_NEED_DATA(lumra::testing::onPath("zenity"), "no zenity");
    const pid_t gtk = desk->launch({"zenity", "--entry", "--hide-text", "--text=Secret"});
    ASSERT_TRUE(desk->activate(desk->windowOf(gtk)));
    Element secret = focusedOf(gtk);
    ASSERT_TRUE(secret);
    EXPECT_EQ(text(ax->attribute(secret, "AXSubrole", 0.25)), "AXSecureTextField");
    desk->stop(gtk);
}

TEST_F(AccessibilityTest, GtkEntryIsATextField) {
    LUMRA_NEED_DATA(lumra::testing::onPath("zenity"), "no zenity");
    const pid_t gtk = desk->launch({"zenity", "--entry", "--text=Name", "--entry-text=hello"});
    ASSERT_TRUE(desk->activate(desk->windowOf(gtk)));
    Element field = focusedOf(gtk);
    ASSERT_TRUE(field);
    EXPECT_EQ(text(ax->attribute(field, "AXRole", 0.25)), "AXTextField");
    EXPECT_EQ(text(ax->attribute(field, "AXValue", 0.5)), "hello");
    desk->stop(gtk);
}

// While a read of an app that answers nothing holds the accessibility
// thread, the reads asked meanwhile wait: one that is waited for goes ahead
// of a yielding one asked before it, and a prompt one that could not start
// within its limit asks nothing and cannot complete. The yielding read asks
// the app that answers nothing, which answers again only once the waited-for
// read has answered: in the wrong turn, that one would wait behind it and
// fail, whichever of the two threads the system wakes first.
TEST_F(AccessibilityTest, ReadsWaitingForTheThreadGoInTurnOfWhoWaitsForThem) {
    const pid_t busy = desk->launch({DesktopSession::testFieldApp().string(), "--text", "busy"});
    ASSERT_TRUE(desk->activate(desk->windowOf(busy)));
    Element held = focusedOf(busy);
    ASSERT_TRUE(held);
    const pid_t quiet = desk->launch({DesktopSession::testFieldApp().string(), "--text", "quiet"});
    ASSERT_TRUE(desk->activate(desk->windowOf(quiet)));
    Element field = focusedOf(quiet);
    ASSERT_TRUE(field);
    ASSERT_EQ(text(ax->attribute(field, "AXValue", 0.5)), "quiet");

    ASSERT_EQ(::kill(busy, SIGSTOP), 0);
    std::mutex m;
    std::vector<std::string> answered;
    auto note = [&](const char* who, const AxAnswer& a) {
        std::lock_guard<std::mutex> l(m);
        answered.push_back(std::string(who) + (a.ok() ? "" : " failed"));
    };
    // The hold ends 4 s after it begins, long after both waiting reads were
    // asked even on a loaded machine; the prompt read is asked half a second
    // before that with a limit of a quarter: it would start, late, were the
    // wait for the thread not counted in its limit.
    std::promise<std::chrono::steady_clock::time_point> holding;
    std::thread hold([&] {
        holding.set_value(std::chrono::steady_clock::now());
        ax->attribute(held, "AXValue", 4.0);
    });
    const auto held0 = holding.get_future().get();
    // The hold has the thread once a prompt read cannot start (a loaded
    // machine may start the hold's read late).
    bool busyNow = false;
    while (!busyNow && std::chrono::steady_clock::now() < held0 + std::chrono::milliseconds(1500)) {
        const Accessibility::Promptly promptly;
        busyNow = ax->attribute(field, "AXValue", 0.05).error == ax::cannotComplete;
    }
    EXPECT_TRUE(busyNow) << "the held read never took the accessibility thread";
    std::thread yielding([&] {
        const Accessibility::Yielding yields;
        note("yielding", ax->attribute(held, "AXValue", 5.0));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread waited([&] { note("waited", ax->attribute(field, "AXValue", 5.0)); });
    std::this_thread::sleep_until(held0 + std::chrono::milliseconds(3500));
    AxAnswer prompt;
    {
        const Accessibility::Promptly promptly;
        prompt = ax->attribute(field, "AXValue", 0.25);
    }
    hold.join();
    waited.join();
    ::kill(busy, SIGCONT);
    yielding.join();
    EXPECT_EQ(prompt.error, ax::cannotComplete);
    EXPECT_EQ(answered, (std::vector<std::string>{"waited", "yielding"}));
    desk->stop(busy);
    desk->stop(quiet);
}

TEST_F(AccessibilityTest, TrustFollowsTheToolkitSwitch) {
    ASSERT_TRUE(desk->setAccessibilityEnabled(false));
    EXPECT_FALSE(ax->trusted());
    std::string how;
    EXPECT_TRUE(ax->switchOn(how));
    EXPECT_NE(how.find("IsEnabled"), std::string::npos);
    EXPECT_TRUE(ax->trusted());
}

}  // namespace
}  // namespace lumra::desktop
