// A read that stalls inside libatspi, on a private desktop. libatspi writes
// its answer into the memory of the call under way until that call ends,
// however late: the caller must still leave at its limit, with "cannot
// complete", while the stalled read goes on alone into what it owns, and the
// layer reads again once it has ended. The stall is made here: this program's
// definition of the library's character count (every text read asks it
// first) holds the accessibility thread until the test lets it go.

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ports/Accessibility.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/DesktopSuite.h"
#include "tests/support/TestData.h"

namespace {

// The held call: armed by the test, entered by the layer's thread, let go by the test.
struct Stall {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, entered = false, released = false;
};
Stall& stall() {
    static Stall s;
    return s;
}

}  // namespace

extern "C" gint atspi_text_get_character_count(AtspiText* obj, GError** error) {
    using Count = gint (*)(AtspiText*, GError**);
    static const auto real = reinterpret_cast<Count>(dlsym(RTLD_NEXT, "atspi_text_get_character_count"));
    {
        auto& s = stall();
        std::unique_lock<std::mutex> l(s.m);
        if (s.armed) {
            s.armed = false;
            s.entered = true;
            s.cv.notify_all();
            // Let go by the test; a bound so that a broken layer fails the test rather than hang it.
            s.cv.wait_for(l, std::chrono::seconds(20), [&] { return s.released; });
        }
    }
    return real ? real(obj, error) : -1;
}

namespace lumra::desktop {
namespace {

using lumra::testing::DesktopSession;
using lumra::testing::eventually;

class AccessibilityStallTest : public lumra::testing::DesktopSuite {
protected:
    void SetUp() override {
        DesktopSuite::SetUp();
        if (!ready()) return;
        auto& s = stall();
        std::lock_guard<std::mutex> l(s.m);
        s.armed = s.entered = s.released = false;
    }
    // The next character count holds the thread until `release()`.
    static void arm() {
        auto& s = stall();
        std::lock_guard<std::mutex> l(s.m);
        s.armed = true;
        s.entered = s.released = false;
    }
    static void release() {
        auto& s = stall();
        std::lock_guard<std::mutex> l(s.m);
        s.armed = false;
        s.released = true;
        s.cv.notify_all();
    }
    static bool entered() {
        auto& s = stall();
        std::lock_guard<std::mutex> l(s.m);
        return s.entered;
    }
};

std::u16string valueOf(const AxAnswer& a) { return a.ok() ? a.value.text : u"(no answer)"; }

// For each way of waiting: the caller leaves with "cannot complete" while the
// read it asked is still held inside the library; once let go, that read
// ends alone, its answer goes nowhere, and the next read of the same field
// answers. Last, the layer is dropped while a left read is still held: it
// waits for that read (which reads through it) before it goes.
TEST_F(AccessibilityStallTest, ACallerLeavesAtItsLimitWhileItsReadStallsAndTheLayerReadsOnAfter) {
    auto ax = Accessibility::atspi();
    ASSERT_TRUE(ax);
    const pid_t pid = desk->launch({DesktopSession::testFieldApp().string(), "--text", "field"});
    ASSERT_TRUE(desk->activate(desk->windowOf(pid)));
    Element field;
    eventually(
        [&] {
            auto app = ax->application(pid, 0.5);
            auto f = app ? ax->attribute(app, "AXFocusedUIElement", 0.5) : AxAnswer::fail(ax::noValue);
            if (!f.ok() || !f.value.element) return false;
            field = f.value.element;
            return true;
        },
        20.0);
    ASSERT_TRUE(field);
    ASSERT_EQ(valueOf(ax->attribute(field, "AXValue", 1.0)), u"field");

    struct Case {
        const char* name;
        bool prompt;
        double limit;
    };
    const Case cases[] = {{"prompt", true, 0.1}, {"waited for", false, 0.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arm();
        auto answer = std::async(std::launch::async, [&] {
            std::optional<Accessibility::Promptly> promptly;
            if (c.prompt) promptly.emplace();
            return ax->attribute(field, "AXValue", c.limit);
        });
        // Far past any limit here: only a caller held by its read is still waiting then.
        const bool left = answer.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
        const bool held = entered();
        release();
        const AxAnswer a = answer.get();
        EXPECT_TRUE(held) << "the read never reached the library";
        EXPECT_TRUE(left) << "the caller waited for the stalled read to end";
        EXPECT_EQ(a.error, ax::cannotComplete);
        // The stalled read ends alone; the thread reads again.
        AxAnswer next;
        eventually(
            [&] {
                next = ax->attribute(field, "AXValue", 1.0);
                return next.ok();
            },
            10.0);
        EXPECT_EQ(valueOf(next), u"field");
    }

    // Dropped while a read its caller left is still held.
    arm();
    EXPECT_EQ(ax->attribute(field, "AXValue", 0.1).error, ax::cannotComplete);
    EXPECT_TRUE(entered());
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release();
    });
    field.reset();
    ax.reset();
    later.join();
    desk->stop(pid);
}

}  // namespace
}  // namespace lumra::desktop
