#pragma once
// A private desktop with a microphone fed from a null sink and the built
// Lumra, for suites that dictate into real apps as a person does: takes
// started and stopped by the shortcut through XTest, recorded speech played
// in between, the person's own clipboard set before and read after.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {

class AppTakes : public ::testing::Test {
protected:
    static inline const std::filesystem::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

    static int countOf(const std::string& text, const std::regex& pattern) {
        return int(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
    }

    // The desktop, with the app's settings of a person past the welcome.
    void startDesk(const std::string& tool) {
        program = buildDir() / "bin" / "Lumra";
        if (!std::filesystem::exists(program)) GTEST_SKIP() << "build the Lumra target first";
        LUMRA_NEED_DATA(std::filesystem::exists(speech), "recorded speech (pocketsphinx-testdata)");
        LUMRA_NEED_DATA(onPath(tool), tool);
        DesktopOptions options;
        options.pulse = true;
        desk = std::make_unique<DesktopSession>(options);
        if (desk->missingTools()) GTEST_SKIP() << desk->why();
        ASSERT_TRUE(desk->ok()) << desk->why();
        const auto settings = desk->home() / ".config" / "Lumra";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / "app.lumra.Lumra.json") << R"({"onboardingDone":true,"onboardingJudged":true})";
    }
    // "@scratch" in an argument stands for the desktop's scratch folder.
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        for (std::string a : args) {
            if (auto at = a.find("@scratch"); at != std::string::npos) a.replace(at, 8, desk->scratch().string());
            out.push_back(a);
        }
        return out;
    }
    // Lumra, then (with a window already) that window in front.
    void startLumra() {
        app = desk->launch({program.string()});
        ASSERT_GT(app, 0);
        ASSERT_TRUE(eventually([&] { return log().find("dictation: take-protocol") != std::string::npos; }, 60))
            << desk->logOf(app) << log();
        if (window) {
            ASSERT_NO_FATAL_FAILURE(toFront());
        }
    }
    // `window` in front and the clipboard set to the person's own.
    void toFront() {
        ASSERT_TRUE(desk->activate(window));
        ASSERT_EQ(desk->run({"sh", "-c", "printf sentinel | xclip -selection clipboard"}), 0);
    }
    void TearDown() override {
        if (desk && app > 0) desk->stop(app);
    }
    std::string log() const { return slurp(Paths::logs() / "Lumra.log"); }
    std::string title() const {
        std::string out;
        desk->run({"xdotool", "getwindowname", std::to_string(window)}, 10, &out);
        return out;
    }
    std::string clipboard() const {
        std::string out;
        desk->run({"xclip", "-o", "-selection", "clipboard"}, 10, &out);
        return out;
    }
    // A take by the shortcut: pressed, the speech, pressed again; the n-th
    // take's landing line (its end or its pause).
    std::string take(int n) {
        const std::regex started(R"(dictation: take #\S+ start shortcut)");
        const std::regex sampled("dictation: first sample");
        const int samples = countOf(log(), sampled);
        EXPECT_EQ(desk->run({"xdotool", "key", "super+shift+space"}), 0);
        EXPECT_TRUE(eventually([&] { return countOf(log(), started) >= n; }, 20)) << log();
        EXPECT_TRUE(eventually([&] { return countOf(log(), sampled) > samples; }, 30)) << log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(desk->playSpeech(speech), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(desk->run({"xdotool", "key", "super+shift+space"}), 0);
        std::string line;
        const std::regex landed(R"(dictation: take #\S+ (end|pause) [^\n]*)");
        EXPECT_TRUE(eventually([&] {
            const std::string text = log();
            std::vector<std::string> all;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), landed); it != std::sregex_iterator(); ++it)
                all.push_back(it->str());
            if (int(all.size()) < n) return false;
            line = all[n - 1];
            return true;
        }, 120)) << log();
        return line;
    }
    // Two takes that pasted, the clipboard back after each; the words of the
    // second must follow the first's by one space (checked by the caller).
    void twoTakes(int& n, const std::string& where) {
        for (int i = 0; i < 2; ++i) {
            const std::string end = take(++n);
            EXPECT_NE(end.find(" end pasted"), std::string::npos) << where << " take " << n << ": " << end << "\n"
                                                                  << log();
            EXPECT_TRUE(eventually([&] { return clipboard() == "sentinel"; }, 10)) << where << " take " << n;
        }
    }
    // `text` ends in the same words twice, one space between; what stands
    // before them is `before`. The words once.
    static std::string twice(const std::string& text, const std::string& before) {
        EXPECT_EQ(text.substr(0, before.size()), before) << text;
        if (text.size() < before.size()) return {};
        const std::string words = text.substr(before.size());
        const auto half = words.size() / 2;
        EXPECT_EQ(words.substr(half, 1), " ") << text;
        EXPECT_EQ(lower(words.substr(0, half)), lower(words.substr(half + 1))) << text;
        EXPECT_NE(lower(words).find("forward"), std::string::npos) << text;
        return words.substr(0, half);
    }

    std::filesystem::path program;
    std::unique_ptr<DesktopSession> desk;
    pid_t front = -1, app = -1;
    unsigned long window = 0;
};

}  // namespace lumra::testing
