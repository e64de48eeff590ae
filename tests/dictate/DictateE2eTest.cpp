// The headline: a fresh home on a private desktop whose default microphone
// hears a null sink; the built Lumra runs; a text field of another app has
// the focus; the dictate shortcut is pressed through XTest, recorded human
// speech is played into the sink, the shortcut is pressed again; the words
// arrive in the field and the capture folder holds its files.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::optional<json> jsonOf(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    auto j = json::parse(slurp(file), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

TEST(DictateE2e, theShortcutPutsSpokenWordsIntoAnotherAppsField) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    LUMRA_NEED_DATA(fs::exists(speech), "no recorded speech (pocketsphinx-testdata)");
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);

    // The person keeps their audio, so the folder holds it; they went through
    // the welcome on an earlier day.
    fs::path settings = desk.home() / ".config" / "Lumra";
    fs::create_directories(settings);
    std::ofstream(settings / "app.lumra.Lumra.json")
        << R"({"keepAudio":"forever","onboardingDone":true,"onboardingJudged":true})";

    const fs::path report = desk.scratch() / "field.txt";
    const pid_t field = desk.launch({DesktopSession::testFieldApp().string(), "--report", report.string()});
    ASSERT_GT(field, 0);
    const unsigned long fieldWindow = desk.windowOf(field);
    ASSERT_NE(fieldWindow, 0u) << desk.logOf(field);

    const fs::path log = Paths::logs() / "Lumra.log";
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: take-protocol") != std::string::npos; }, 30))
        << desk.logOf(app) << slurp(log);
    ASSERT_TRUE(desk.activate(fieldWindow));

    ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find(" start shortcut") != std::string::npos; }, 15)) << slurp(log);
    ASSERT_TRUE(eventually([&] { return slurp(log).find(" folder ") != std::string::npos; }, 15)) << slurp(log);
    // The speech goes in once the microphone delivers (slow to start under load).
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: first sample") != std::string::npos; }, 30))
        << slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(desk.playSpeech(speech), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);

    // The take ends pasted, and the words are in the field.
    ASSERT_TRUE(eventually([&] { return slurp(log).find(" end ") != std::string::npos; }, 120)) << slurp(log);
    auto text = slurp(log);
    auto endAt = text.rfind("dictation: take #");
    ASSERT_NE(endAt, std::string::npos);
    auto lastLine = text.substr(endAt, text.find('\n', endAt) - endAt);
    EXPECT_NE(lastLine.find(" end pasted"), std::string::npos) << text;
    EXPECT_TRUE(eventually([&] { return lower(slurp(report)).find("forward") != std::string::npos; }, 20))
        << "field: " << slurp(report) << "\n" << text;

    // The capture folder and its files with their keys.
    fs::path library = desk.home() / "Documents" / "Lumra";
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(library, ec))
        if (e.is_directory() && e.path().extension() == ".lumra") folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u) << library;
    auto dir = folders[0];
    ASSERT_TRUE(eventually([&] {
        auto meta = jsonOf(dir / "meta.json");
        return meta && meta->value("sessionReady", false);
    }, 60)) << slurp(dir / "meta.json");
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    struct Keys {
        const char* file;
        std::vector<const char*> keys;
    };
    const Keys expected[] = {
        {"meta.json", {"kind", "startedAt", "session", "sessionReady", "transcript"}},
        {"transcript.json", {"text"}},
        {"delivered.json", {"text"}},
        {"session.json", {"recording", "annotations"}},
    };
    for (auto& e : expected) {
        auto j = jsonOf(dir / e.file);
        ASSERT_TRUE(j && j->is_object()) << e.file;
        for (auto* key : e.keys) EXPECT_TRUE(j->contains(key)) << e.file << " lacks " << key << ": " << j->dump();
    }
    EXPECT_NE(lower((*jsonOf(dir / "transcript.json"))["text"].get<std::string>()).find("forward"), std::string::npos);

    desk.stop(app);
}

TEST(DictateE2e, escWhileRecordingPausesTheTakeAndStaysWithLumra) {
    fs::path program = buildDir() / "bin" / "Lumra";
    LUMRA_NEED_BUILT(program);
    DesktopOptions options;
    options.pulse = true;
    DesktopSession desk(options);
    LUMRA_NEED_DESKTOP(desk);

    // A person who went through the welcome on an earlier day.
    fs::path settings = desk.home() / ".config" / "Lumra";
    fs::create_directories(settings);
    std::ofstream(settings / "app.lumra.Lumra.json") << R"({"onboardingDone":true,"onboardingJudged":true})";

    const fs::path report = desk.scratch() / "field.txt";
    const pid_t field = desk.launch({DesktopSession::testFieldApp().string(), "--report", report.string()});
    ASSERT_GT(field, 0);
    const unsigned long fieldWindow = desk.windowOf(field);
    ASSERT_NE(fieldWindow, 0u) << desk.logOf(field);
    const fs::path log = Paths::logs() / "Lumra.log";
    const pid_t app = desk.launch({program.string()});
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("intercepting") != std::string::npos; }, 30)) << slurp(log);
    ASSERT_TRUE(desk.activate(fieldWindow));

    ASSERT_EQ(desk.run({"xdotool", "key", "super+shift+space"}), 0);
    ASSERT_TRUE(eventually([&] { return slurp(log).find("dictation: first sample") != std::string::npos; }, 30))
        << slurp(log);
    ASSERT_EQ(desk.playSpeech(speech), 0);
    // Esc (held back from the field) stops the recording as a pause.
    ASSERT_EQ(desk.run({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return slurp(log).find(" stop esc") != std::string::npos; }, 30)) << slurp(log);
    EXPECT_TRUE(eventually([&] { return slurp(log).find(" pause esc") != std::string::npos; }, 30)) << slurp(log);
    // Typing still reaches the field afterwards: nothing else was taken.
    ASSERT_EQ(desk.run({"xdotool", "type", "--delay", "30", "ok"}), 0);
    EXPECT_TRUE(eventually([&] { return slurp(report).find("ok") != std::string::npos; }, 20)) << slurp(report);
    desk.stop(app);
}

}  // namespace
}  // namespace lumra::testing
