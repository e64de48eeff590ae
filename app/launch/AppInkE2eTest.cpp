// The Lumra program on a real desktop as a user runs it: a take started with
// the dictate shortcut, a mark drawn over another app's window with the pen
// (the draw modifier held while dragging), the take stopped; the capture
// gets its marks in session.json with their crops, screen text and page.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ink/InkFile.h"
#include "app/session/SessionManifest.h"
#include "app/startup/Settings.h"
#include "platform/store/Paths.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DesktopSession;
using testing::DesktopOptions;

bool eventually(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::string logText() {
    auto file = Paths::logs() / "Lumra.log";
    std::error_code ec;
    return fs::exists(file, ec) ? testing::readFile(file) : std::string();
}

std::vector<fs::path> captures() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Settings::saveDirURL(), ec))
        if (e.is_directory() && e.path().extension() == ".lumra") out.push_back(e.path());
    return out;
}

TEST(AppInkE2e, AMarkDrawnDuringATakeLandsInItsSession) {
    fs::path program = testing::buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);

    // A person who went through the welcome on an earlier day.
    Settings::setOnboardingJudged(true);
    Settings::setOnboardingDone(true);

    const pid_t field = desk.launch({DesktopSession::testFieldApp().string(), "--title", "Release notes", "--text",
                                     "Save changes"});
    auto win = desk.windowOf(field);
    ASSERT_NE(win, 0u);
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([] { return logText().find("dictation: take-protocol") != std::string::npos; }, 60))
        << logText() << desk.logOf(app);
    desk.activate(win);
    std::string geometry;
    desk.run({"xdotool", "getwindowgeometry", "--shell", std::to_string(win)}, 10, &geometry);
    auto value = [&](const std::string& key) {
        auto at = geometry.find(key + "=");
        return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
    };
    int x = value("X"), y = value("Y"), h = value("HEIGHT");
    ASSERT_GT(h, 0) << geometry;

    // The dictate shortcut (Super+Shift+Space by default) starts a take.
    desk.run({"xdotool", "key", "super+shift+space"});
    ASSERT_TRUE(eventually([] { return logText().find("dictation: take #") != std::string::npos; }, 20)) << logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    // The pen: Control held while the first button drags across the field's words.
    int py = y + h / 2 - 16;  // through the line of text
    desk.run({"xdotool", "mousemove", std::to_string(x + 12), std::to_string(py)});
    desk.run({"xdotool", "keydown", "ctrl"});
    desk.run({"xdotool", "mousedown", "1"});
    for (int i = 1; i <= 12; ++i) {
        desk.run({"xdotool", "mousemove", std::to_string(x + 12 + i * 15), std::to_string(py + (i % 2))});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    desk.run({"xdotool", "mouseup", "1"});
    desk.run({"xdotool", "keyup", "ctrl"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    desk.run({"xdotool", "key", "super+shift+space"});

    // The take lands in the field (its marks go with it), or, with nowhere to
    // paste, waits on the orb's pause chooser; quit then, and the next launch
    // finishes it.
    auto finished = [] {
        for (auto& dir : captures()) {
            auto session = SessionManifest::read(dir);
            if (session && !session->annotations.empty() && fs::exists(dir / "index.html")) return true;
        }
        return false;
    };
    auto paused = [] { return logText().find("dictation: pause chooser") != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return finished() || paused(); }, 60)) << logText();
    ASSERT_EQ(captures().size(), 1u);
    auto ink = InkFile::read(captures().front());
    ASSERT_TRUE(ink && ink->strokes.size() == 1) << logText();
    EXPECT_EQ(ink->strokes[0].window, "Release notes");
    pid_t running = app;
    if (!finished()) {
        desk.stop(app);
        running = desk.launch({program.string()});
        ASSERT_GT(running, 0);
    }

    std::optional<SessionManifest> session;
    ASSERT_TRUE(eventually(
        [&] {
            for (auto& dir : captures()) {
                session = SessionManifest::read(dir);
                if (session && !session->annotations.empty() && fs::exists(dir / "index.html")) return true;
            }
            return false;
        },
        90))
        << logText();
    auto dir = captures().front();
    if (const char* keep = std::getenv("LUMRA_TEST_SHOTS"))
        fs::copy(dir, fs::path(keep) / dir.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto& mark = session->annotations[0];
    EXPECT_EQ(mark.window, "Release notes");
    EXPECT_TRUE(fs::exists(dir / mark.crop));
    EXPECT_TRUE(fs::exists(dir / mark.clean));
    ASSERT_TRUE(mark.text);
    EXPECT_NE(mark.text->find("Save"), std::string::npos) << *mark.text;
    auto page = testing::readFile(dir / "index.html");
    EXPECT_NE(page.find("a01"), std::string::npos) << "the page shows the mark";
    desk.stop(running);
}

// Three strokes in one take, each let go by its release: every stroke ends
// when its button comes up, not at the next press or when the take stops.
TEST(AppInkE2e, EveryStrokeEndsAtItsRelease) {
    fs::path program = testing::buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);
    Settings::setOnboardingJudged(true);
    Settings::setOnboardingDone(true);

    const pid_t field = desk.launch({DesktopSession::testFieldApp().string(), "--title", "Release notes", "--text",
                                     "Save changes"});
    auto win = desk.windowOf(field);
    ASSERT_NE(win, 0u);
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([] { return logText().find("dictation: take-protocol") != std::string::npos; }, 60))
        << logText() << desk.logOf(app);
    desk.activate(win);
    desk.run({"xdotool", "key", "super+shift+space"});
    ASSERT_TRUE(eventually([] { return logText().find("dictation: take #") != std::string::npos; }, 20)) << logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::vector<Clock::time_point> begun, released;
    for (int stroke = 0; stroke < 3; ++stroke) {
        int x = 300 + stroke * 40, y = 250 + stroke * 60;
        desk.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        desk.run({"xdotool", "keydown", "ctrl"});
        desk.run({"xdotool", "mousedown", "1"});
        for (int i = 1; i <= 10; ++i) {
            desk.run({"xdotool", "mousemove", std::to_string(x + i * 15), std::to_string(y + (i % 2))});
            if (i == 1) begun.push_back(Clock::now());  // past the pen's travel: the stroke begins
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        desk.run({"xdotool", "mouseup", "1"});
        released.push_back(Clock::now());
        desk.run({"xdotool", "keyup", "ctrl"});
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the user moves on to the next mark
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    desk.run({"xdotool", "key", "super+shift+space"});

    std::optional<InkFile> ink;
    ASSERT_TRUE(eventually(
        [&] {
            auto all = captures();
            ink = all.empty() ? std::nullopt : InkFile::read(all.front());
            return ink && ink->strokes.size() == 3;
        },
        60))
        << logText();
    EXPECT_EQ(logText().find("pen: a press lost its release"), std::string::npos) << logText();
    // The file's times and the test's clock share their rate, not their zero:
    // each stroke is measured from the first stroke's beginning.
    const double zero = ink->strokes[0].start;
    for (int i = 0; i < 3; ++i) {
        const auto& s = ink->strokes[i];
        EXPECT_NEAR(s.end - zero, seconds(begun[0], released[i]), 0.1) << "stroke " << i << " ends at its release";
        EXPECT_NEAR(s.start - zero, seconds(begun[0], begun[i]), 0.1) << "stroke " << i << " begins at its drag";
    }
    desk.stop(app);
}

}  // namespace
}  // namespace lumra
