// The shortcut against a real browser in front: each tap reaches the hot
// keys while the page keeps its focus (no window blur) and never sees the
// Space. The page writes what it saw into its title, read from the window.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/desktop/HotKeys.h"
#include "platform/desktop/KeySpace.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

using testing::DesktopSession;
using testing::eventually;

// Counts of window blurs and focuses and of Space presses, in the title.
constexpr const char* page = R"(<!doctype html><html><head><title>start</title></head><body>
<input id="field" autofocus>
<script>
let blurs = 0, focuses = 0, spaces = 0, keys = 0;
const show = () => { document.title = `blur=${blurs} focus=${focuses} space=${spaces} keys=${keys}`; };
window.addEventListener('blur', () => { ++blurs; show(); });
window.addEventListener('focus', () => { ++focuses; show(); });
document.addEventListener('keydown', e => { ++keys; if (e.key === ' ') ++spaces; show(); });
document.getElementById('field').focus();
show();
</script></body></html>)";

class BrowserKeysDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::DesktopOptions o;
        desk = new DesktopSession(o);
        if (!desk->ok() || !testing::onPath("firefox-esr")) return;
        const auto file = desk->scratch() / "keys.html";
        std::ofstream(file) << page;
        std::filesystem::create_directories(desk->scratch() / "profile");
        firefox = desk->launch({"firefox-esr", "--no-remote", "--new-instance", "--profile",
                                (desk->scratch() / "profile").string(), "file://" + file.string()},
                               {{"GNOME_ACCESSIBILITY", "1"}, {"MOZ_CRASHREPORTER_DISABLE", "1"}});
        window = desk->windowOf(firefox, 60);
    }
    static void TearDownTestSuite() {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        LUMRA_NEED_DESKTOP(*desk);
        LUMRA_NEED_DATA(testing::onPath("firefox-esr"), "firefox-esr");
        ASSERT_NE(window, 0ul) << desk->logOf(firefox);
        ASSERT_TRUE(desk->activate(window));
    }
    static std::string title() {
        std::string out;
        desk->run({"xdotool", "getwindowname", std::to_string(window)}, 10, &out);
        return out;
    }
    static int count(const std::string& name) {
        std::smatch m;
        const std::string t = title();
        if (!std::regex_search(t, m, std::regex(name + "=(\\d+)"))) return -1;
        return std::stoi(m[1]);
    }
    static DesktopSession* desk;
    static pid_t firefox;
    static unsigned long window;
};
DesktopSession* BrowserKeysDesktopTest::desk = nullptr;
pid_t BrowserKeysDesktopTest::firefox = -1;
unsigned long BrowserKeysDesktopTest::window = 0;

TEST_F(BrowserKeysDesktopTest, theShortcutTappedFiveTimesReachesTheAppAndThePageNeverBlurs) {
    ASSERT_TRUE(eventually([&] { return count("blur") >= 0; }, 60)) << "title: " << title();
    // Typed into the page, so the page has had the keyboard before the taps.
    ASSERT_EQ(desk->run({"xdotool", "type", "ab"}), 0);
    ASSERT_TRUE(eventually([&] { return count("keys") >= 2; }, 20)) << "title: " << title();
    const int blurs = count("blur");

    HotKeys keys;
    ASSERT_TRUE(keys.ok());
    std::mutex lock;
    std::vector<bool> events;
    keys.onEvent = [&](int, bool pressed, double) {
        std::lock_guard guard(lock);
        events.push_back(pressed);
    };
    ASSERT_EQ(keys.add(1, 49, keyspace::shiftKey | keyspace::cmdKey), 0);
    auto seen = [&] {
        std::lock_guard guard(lock);
        return events.size();
    };
    for (int tap = 1; tap <= 5; ++tap) {
        ASSERT_EQ(desk->run({"xdotool", "key", "shift+super+space"}), 0);
        ASSERT_TRUE(eventually([&] { return seen() >= std::size_t(2 * tap); }, 20)) << "tap " << tap;
    }
    // A key typed after the taps is seen by the page, so whatever the taps
    // made it see has been shown by then.
    const int before = count("keys");
    ASSERT_EQ(desk->run({"xdotool", "type", "c"}), 0);
    ASSERT_TRUE(eventually([&] { return count("keys") > before; }, 20)) << "title: " << title();
    EXPECT_EQ(count("blur"), blurs) << "title: " << title();
    EXPECT_EQ(count("space"), 0) << "title: " << title();
    std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
}

}  // namespace
}  // namespace lumra
