// The orb on a KDE Plasma desktop with two monitors, one of which is turned
// off as the display settings do (KWin then closes the layers on it, as when
// a monitor is unplugged): the orb's layer is made again on the monitor
// left, its notices show there, it stays clear of Plasma's panel, and a take
// still pastes its words into a field (through the KDE portal's keyboard).
//
// One desktop and one Lumra for the whole suite, the cases in order.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Children.h"
#include "tests/support/KdeSession.h"
#include "tests/support/TestData.h"
#include "tests/support/WaylandSession.h"
#include "tests/wayland/WaylandTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

constexpr int screenWidth = 1024, screenHeight = 640;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

class KdeMonitorsE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(program()) || !fs::exists(tool())) return;
        KdeOptions o;
        o.outputs = 2;
        o.width = screenWidth;
        o.height = screenHeight;
        kde = new KdeSession(o);
        if (!kde->ok()) return;
        WaylandSession& desk = kde->desk();
        desk.writeFile(desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json",
                       R"({"onboardingDone":true,"onboardingJudged":true})");
        desk.run({"wl-copy", "held before"});
        app = desk.launch({program().string()});
    }
    static void TearDownTestSuite() {
        delete kde;
        kde = nullptr;
    }

    void SetUp() override {
        LUMRA_NEED_BUILT(program());
        LUMRA_NEED_BUILT(tool());
        LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech");
        LUMRA_NEED_DATA(onPath("wl-copy") && onPath("zenity"), "not installed: wl-clipboard or zenity");
        ASSERT_TRUE(kde);
        LUMRA_NEED_DATA(!kde->missingTools(), kde->why());
        ASSERT_TRUE(kde->ok()) << kde->why();
        ASSERT_GT(app, 0);
        ASSERT_TRUE(eventually([&] { return all().find("dictation: take-protocol") != std::string::npos; }, 90))
            << kde->desk().logOf(app) << all();
        ASSERT_TRUE(eventually([&] { return fs::exists(kde->desk().runtime() / "lumra" / "instance"); }, 60))
            << all();
    }

    static fs::path program() { return buildDir() / "bin" / "Lumra"; }
    static fs::path tool() { return buildDir() / "bin" / "lumra"; }
    static fs::path log() { return kde->desk().home() / ".local" / "state" / "Lumra" / "Lumra.log"; }
    static std::string all() { return slurp(log()); }

    // The orb's layer as KWin lists it: a window of Lumra's kept out of the
    // task manager, without a title, narrower than a monitor (the ink's
    // layers cover theirs).
    static std::optional<KwinWindow> orb() {
        for (auto& w : kde->windows())
            if (w.pid == app && w.skipTaskbar && w.caption.empty() && w.width > 0 && w.width < screenWidth)
                return w;
        return std::nullopt;
    }

    // The monitor that is on and holds the window, "" when none does.
    static std::string monitorOf(const KwinWindow& w) {
        for (const auto& o : kde->outputs())
            if (o.enabled && o.holds(w)) return o.name;
        return {};
    }
    static std::size_t monitorsOn() {
        std::size_t on = 0;
        for (const auto& o : kde->outputs()) on += o.enabled ? 1 : 0;
        return on;
    }

    // KWin's windows and monitors, for a failure's message.
    static std::string listed() {
        std::string out;
        for (const auto& o : kde->outputs())
            out += "monitor " + o.name + (o.enabled ? " on " : " off ") + std::to_string(o.x) + "," +
                   std::to_string(o.y) + " " + std::to_string(o.width) + "x" + std::to_string(o.height) + "\n";
        for (const auto& w : kde->windows())
            out += std::to_string(w.pid) + " " + w.appId + " \"" + w.caption + "\" " + std::to_string(w.x) + "," +
                   std::to_string(w.y) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + " " + w.id +
                   (w.normal ? " normal" : "") + (w.dock ? " dock" : "") + (w.skipTaskbar ? " skip-taskbar" : "") + "\n";
        return out;
    }

    static inline KdeSession* kde = nullptr;
    static inline pid_t app = -1;
    static inline std::string gone;  // the monitor turned off
};

TEST_F(KdeMonitorsE2e, TheOrbsLayerIsMadeAgainOnTheMonitorLeftWhenItsOwnIsTurnedOff) {
    // The start-up line is written once the orb's window was shown and had
    // its layer (its place is logged then), and says the orb floats.
    const std::string start = all();
    const auto line = start.find("dictation: desktop delivery wayland");
    ASSERT_NE(line, std::string::npos) << start;
    EXPECT_LT(start.find("sphere: origin"), line) << start;
    EXPECT_NE(start.find("orb=layer-shell", line), std::string::npos) << start;

    std::optional<KwinWindow> before;
    ASSERT_TRUE(eventually([&] { return (before = orb()).has_value(); }, 30)) << listed() << all();
    ASSERT_EQ(monitorsOn(), 2u) << listed();
    gone = monitorOf(*before);
    ASSERT_FALSE(gone.empty()) << listed();
    ASSERT_TRUE(kde->setOutputEnabled(gone, false)) << listed();
    ASSERT_TRUE(eventually([&] { return monitorsOn() == 1; }, 30)) << listed();
    // A new layer, not the old one KWin has yet to take away.
    std::optional<KwinWindow> after;
    std::string on;
    EXPECT_TRUE(eventually(
        [&] {
            after = orb();
            on = after ? monitorOf(*after) : std::string();
            return after && after->id != before->id && !on.empty() && on != gone;
        },
        30))
        << listed() << all();
    EXPECT_EQ(all().find("notices go to the desktop's notifications"), std::string::npos) << all();
    // Lumra says so: KWin closed the layer, and the orb has a new one.
    const std::string said = all();
    const auto closed = said.find("sphere: the desktop closed the orb's layer");
    EXPECT_NE(closed, std::string::npos) << said;
    EXPECT_NE(said.find("sphere: the orb's layer was made again", closed == std::string::npos ? 0 : closed),
              std::string::npos)
        << said;
}

// Plasma moves its panel to the monitor left; the orb keeps clear of it at
// rest, while it records and while it shows the take's notice.
TEST_F(KdeMonitorsE2e, OnTheMonitorLeftTheOrbShowsItsTakeAndItsNoticeClearOfThePanel) {
    ASSERT_FALSE(gone.empty()) << "no monitor was turned off";
    WaylandSession& desk = kde->desk();
    std::optional<KwinWindow> panel;
    ASSERT_TRUE(eventually(
        [&] {
            panel = kde->panel();
            return panel && !monitorOf(*panel).empty();
        },
        30))
        << listed();
    auto shownClear = [&](const std::string& when) {
        std::optional<KwinWindow> o;
        EXPECT_TRUE(eventually(
            [&] {
                o = orb();
                return o && o->bottom() <= panel->y && monitorOf(*o) == monitorOf(*panel);
            },
            30))
            << when << ": the orb is not shown clear of the panel at y " << panel->y << "\n"
            << listed();
    };
    shownClear("at rest");

    const std::size_t samples = count(all(), "dictation: first sample");
    ASSERT_EQ(desk.run({tool().string(), "dictate"}, 20), 0);
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: first sample") > samples; }, 30)) << all();
    shownClear("recording");
    // Stopped with nothing heard: the take ends empty and the orb says so.
    ASSERT_EQ(desk.run({tool().string(), "cancel"}, 20), 0);
    ASSERT_TRUE(eventually([&] { return all().find(" end empty") != std::string::npos; }, 60)) << all();
    shownClear("with its notice");
    EXPECT_EQ(all().find("notices go to the desktop's notifications"), std::string::npos) << all();
}

// With the orb on its new layer a take by `lumra dictate` pastes its words
// into a GTK field on the monitor left, and Lumra runs on.
TEST_F(KdeMonitorsE2e, ATakeOnTheMonitorLeftPastesItsWordsAndLumraRunsOn) {
    ASSERT_FALSE(gone.empty()) << "no monitor was turned off";
    WaylandSession& desk = kde->desk();
    const pid_t zenity = desk.launch({"zenity", "--entry", "--title", "Notes", "--text", "Write here"});
    ASSERT_GT(zenity, 0);
    ASSERT_TRUE(desk.focus(zenity, 30)) << desk.logOf(zenity);
    ASSERT_TRUE(eventually(
        [&] { return desk.run({desk.fieldTextTool().string(), std::to_string(zenity)}, 10) == 0; }, 30));

    const std::size_t samples = count(all(), "dictation: first sample");
    const std::size_t ends = count(all(), " end ");
    ASSERT_EQ(desk.run({tool().string(), "dictate"}, 20), 0);
    ASSERT_TRUE(eventually([&] { return count(all(), "dictation: first sample") > samples; }, 30)) << all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(desk.playSpeech(speech), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(desk.run({tool().string(), "dictate"}, 20), 0);
    ASSERT_TRUE(eventually([&] { return count(all(), " end ") > ends; }, 120)) << all();
    EXPECT_NE(lastTakeLine(all()).find(" end pasted"), std::string::npos) << all();
    expectWordsInFieldAndClipboardBack(desk, zenity, 1, log());
    // The orb is still on the monitor left.
    std::optional<KwinWindow> o;
    EXPECT_TRUE(eventually(
        [&] {
            o = orb();
            return o && !monitorOf(*o).empty() && monitorOf(*o) != gone;
        },
        30))
        << listed();

    int status = 0;
    EXPECT_EQ(::waitpid(app, &status, WNOHANG), 0) << "Lumra ended (status " << status << ")\n"
                                                   << kde->desk().logOf(app);
}

}  // namespace
}  // namespace lumra::testing
