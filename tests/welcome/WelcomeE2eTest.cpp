// A new user's first minutes on a private desktop: a fresh home, the built
// Lumra starts and opens its welcome, the walk-through reaches the talk step,
// the dictate shortcut is pressed through XTest around recorded human speech
// played into the microphone's sink, and the words land in the welcome's own
// field — while another app's field, waiting behind, receives nothing.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ports/Accessibility.h"
#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::string ascii(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The step the welcome stored last.
std::string storedStep(const fs::path& settings) {
    auto j = json::parse(slurp(settings), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("onboardingStep") || !j["onboardingStep"].is_string())
        return {};
    return j["onboardingStep"].get<std::string>();
}

// The welcome's window among the app's: the visible one of the welcome's
// fixed size (the orb's panel and the ink overlays are windows of the app too).
unsigned long welcomeWindow(DesktopSession& desk, pid_t app) {
    unsigned long found = 0;
    eventually(
        [&] {
            std::string ids;
            if (desk.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app), "--name", "^Lumra$"}, 10,
                         &ids) != 0)
                return false;
            std::istringstream in(ids);
            for (std::string id; in >> id;) {
                std::string geometry;
                desk.run({"xdotool", "getwindowgeometry", "--shell", id}, 10, &geometry);
                if (geometry.find("WIDTH=780\n") != std::string::npos &&
                    geometry.find("HEIGHT=540\n") != std::string::npos) {
                    found = std::stoul(id);
                    return true;
                }
            }
            return false;
        },
        30);
    return found;
}

TEST(WelcomeE2e, aFirstCapturesWordsLandInTheWelcomesOwnField) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech (pocketsphinx-testdata)");
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);

    // Another app's field that had the focus before; nothing may land there.
    const fs::path report = desk.scratch() / "field.txt";
    const pid_t field = desk.launch({DesktopSession::testFieldApp().string(), "--report", report.string()});
    ASSERT_GT(field, 0);
    const unsigned long fieldWindow = desk.windowOf(field);
    ASSERT_NE(fieldWindow, 0u) << desk.logOf(field);
    ASSERT_TRUE(desk.activate(fieldWindow));

    const fs::path log = Paths::logs() / "Lumra.log";
    const fs::path settings = desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json";
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("onboarding: shown from intro") != std::string::npos; }, 30))
        << desk.logOf(app) << slurp(log);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 30))
        << slurp(log);

    // The walk-through to the talk step: the intro and the permissions move on
    // by themselves once both grants are in; Return takes a step's default.
    const unsigned long welcome = welcomeWindow(desk, app);
    ASSERT_NE(welcome, 0u) << slurp(log);
    ASSERT_TRUE(eventually(
        [&] {
            if (storedStep(settings) == "talk") return true;
            if (desk.activeWindow() != welcome) desk.activate(welcome, 2);
            desk.run({"xdotool", "key", "Return"});
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return storedStep(settings) == "talk";
        },
        60))
        << "step: " << storedStep(settings) << "\n" << slurp(log);
    ASSERT_TRUE(desk.activate(welcome));

    // The user's dictate shortcut around the speech.
    ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find(" start shortcut") != std::string::npos; }, 15)) << slurp(log);
    // The speech goes in once the microphone delivers (slow to start under load).
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: first sample") != std::string::npos; }, 30))
        << slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(desk.playSpeech(speech), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);

    ASSERT_TRUE(eventually([&] { return slurp(log).find("onboarding: words landed in the field") != std::string::npos; },
                           120))
        << slurp(log);
    // The take is the welcome's: reported as pasted, with its words in the
    // welcome's focused field.
    ASSERT_TRUE(eventually([&] { return slurp(log).find(" end ") != std::string::npos; }, 60)) << slurp(log);
    auto text = slurp(log);
    auto endAt = text.find(" end ");
    auto lineAt = text.rfind('\n', endAt);
    EXPECT_NE(text.substr(lineAt + 1, text.find('\n', endAt) - lineAt - 1).find(" end pasted"), std::string::npos)
        << text;

    auto ax = desktop::Accessibility::atspi();
    ASSERT_TRUE(ax);
    std::string inField;
    EXPECT_TRUE(eventually(
        [&] {
            auto appElement = ax->application(app, 0.5);
            if (!appElement) return false;
            auto focused = ax->attribute(appElement, "AXFocusedUIElement", 0.5);
            if (!focused.ok() || !focused.value.element) return false;
            auto value = ax->attribute(focused.value.element, "AXValue", 0.5);
            if (!value.ok()) return false;
            inField = ascii(value.value.text);
            return lower(inField).find("forward") != std::string::npos;
        },
        20))
        << "the welcome's field: [" << inField << "]\n" << text;

    // Nothing went to the other app's field.
    EXPECT_EQ(lower(slurp(report)).find("forward"), std::string::npos) << slurp(report);

    // Esc ends the walk-through for good and hands the focus back to the app
    // that had it before the welcome came.
    ASSERT_EQ(desk.run({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return slurp(log).find("onboarding: closed at talk (esc)") != std::string::npos; }, 10))
        << slurp(log);
    EXPECT_TRUE(eventually([&] { return desk.activeWindow() == fieldWindow; }, 10));
    auto j = json::parse(slurp(settings), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.value("onboardingDone", false), true);
    EXPECT_FALSE(j.contains("onboardingStep"));
    desk.stop(app);
}

TEST(WelcomeE2e, aFirstLaunchThatFindsCapturesSkipsTheWelcome) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions options;
    options.pulse = true;  // both grants in: nothing at all to ask
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);

    // Captures made before, by an earlier install.
    const fs::path library = desk.home() / "Documents" / "Lumra";
    fs::create_directories(library / "2026-12-20_091011.lumra");
    std::ofstream(library / "2026-12-20_091011.lumra" / "meta.json")
        << R"({"kind":"dictation","title":"t","startedAt":"2026-12-20T09:10:11Z"})";

    const fs::path log = Paths::logs() / "Lumra.log";
    const fs::path settings = desk.home() / ".config" / "Lumra" / "app.lumra.Lumra.json";
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually(
        [&] {
            return slurp(log).find("onboarding: captures in the library already, the welcome is not shown") !=
                   std::string::npos;
        },
        30))
        << desk.logOf(app) << slurp(log);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(slurp(log).find("onboarding: shown from"), std::string::npos) << slurp(log);
    EXPECT_EQ(slurp(log).find("Permissions alone"), std::string::npos) << slurp(log);
    auto j = json::parse(slurp(settings), nullptr, false);
    ASSERT_TRUE(j.is_object()) << slurp(settings);
    EXPECT_EQ(j.value("onboardingDone", false), true);
    EXPECT_EQ(j.value("onboardingJudged", false), true);
    desk.stop(app);
}

}  // namespace
}  // namespace lumra::testing
