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

#include <unistd.h>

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
        LUMRA_NEED_BUILT(program);
        LUMRA_NEED_DATA(std::filesystem::exists(speech), "recorded speech (pocketsphinx-testdata)");
        LUMRA_NEED_DATA(onPath(tool), tool);
        DesktopOptions options;
        options.pulse = true;
        desk = std::make_unique<DesktopSession>(options);
        LUMRA_NEED_DESKTOP(*desk);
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
        EXPECT_EQ(desk->playSpeech(speechFile), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterSpeechMs));
        // Only what the log gains from the stop on is read while waiting: the
        // whole log, read and searched every 2 ms, took a share of the CPU the
        // app itself shares with this process under load.
        const auto logFile = Paths::logs() / "Lumra.log";
        std::error_code sized;
        const auto from = std::filesystem::file_size(logFile, sized);
        EXPECT_EQ(desk->run({"xdotool", "key", "super+shift+space"}), 0);
        const auto stopped = std::chrono::steady_clock::now();
        std::string line;
        const std::regex landed(R"(dictation: take #\S+ (end|pause) [^\n]*)");
        std::string since;
        auto readSince = [&] {
            std::ifstream in(logFile, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(sized ? 0 : from) + static_cast<std::streamoff>(since.size()));
            since.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        auto seen = [&] {
            std::smatch m;
            // Only whole lines: the last one may still be on its way.
            const auto whole = since.rfind('\n');
            if (whole == std::string::npos) return false;
            const std::string lines = since.substr(0, whole + 1);
            if (!std::regex_search(lines, m, landed)) return false;
            line = m.str();
            return true;
        };
        // Looked for often: a benchmark reads how long it took.
        const auto end = stopped + std::chrono::seconds(120);
        bool found = false;
        lastPaste = -1;
        const std::string sent = "dictation: paste key sent";
        while (readSince(), !(found = seen()) && std::chrono::steady_clock::now() < end) {
            if (lastPaste < 0 && since.find(sent) != std::string::npos)
                lastPaste = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        lastLanding = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        if (lastPaste < 0 && since.find(sent) != std::string::npos) lastPaste = lastLanding;
        EXPECT_TRUE(found) << log();
        return line;
    }
    // What take() plays, and how long after it ends the stop key goes out.
    std::filesystem::path speechFile = speech;
    int afterSpeechMs = 700;
    // Seconds from the last take's stop key to its landing line in the log,
    // and to the paste key going out (-1: none went out).
    double lastLanding = 0;
    double lastPaste = -1;

    // The apps, each started once with Lumra already listening; `window` is theirs.
    void openBrowser(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& pageFile) {
        std::filesystem::create_directories(desk->scratch() / "profile");
        args = expand(args);
        args.push_back("file://" + pageFile.string());
        front = desk->launch(args, env);
        ASSERT_GT(front, 0);
        window = desk->windowOf(front, 90);
        ASSERT_NE(window, 0u) << desk->logOf(front);
    }
    static std::vector<std::string> firefox() {
        return {"firefox-esr", "--no-remote", "--new-instance", "--profile", "@scratch/profile"};
    }
    static std::map<std::string, std::string> firefoxEnv() {
        return {{"GNOME_ACCESSIBILITY", "1"}, {"MOZ_CRASHREPORTER_DISABLE", "1"}};
    }
    static std::vector<std::string> chromium() {
        std::vector<std::string> args{"chromium", "--force-renderer-accessibility", "--no-first-run",
                                      "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                                      "--user-data-dir=@scratch/profile"};
        // Its sandbox refuses to run as root, and only there is it left out.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        return args;
    }
    void openGedit() {
        front = desk->launch({"gedit", "--standalone", (desk->scratch() / "notes.txt").string()});
        ASSERT_GT(front, 0);
        window = desk->windowOf(front, 90);
        ASSERT_NE(window, 0u) << desk->logOf(front);
    }
    void openWriter() {
        // A profile that has shown its first start's tips already.
        const auto user = desk->scratch() / "office" / "user";
        std::filesystem::create_directories(user);
        std::ofstream(user / "registrymodifications.xcu")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";
        front = desk->launch({"lowriter", "--norestore", "--nologo",
                              "-env:UserInstallation=file://" + (desk->scratch() / "office").string()},
                             {{"SAL_USE_VCLPLUGIN", "gtk3"}});
        ASSERT_GT(front, 0);
        window = windowOfClass("libreoffice-writer");
        ASSERT_NE(window, 0u) << desk->logOf(front);
    }
    // A terminal running cat into `file`: without line editing it writes what
    // the terminal gets as it gets it.
    void openTerminal(const std::string& which, const std::filesystem::path& file) {
        const std::string cat = "stty -icanon; cat > '" + file.string() + "'";
        if (which == "konsole") {
            front = desk->launch({"konsole", "--separate", "-e", "sh", "-c", cat});
            ASSERT_GT(front, 0);
            window = desk->windowOf(front, 90);
        } else {
            front = desk->launch({"gnome-terminal", "--", "sh", "-c", cat});
            ASSERT_GT(front, 0);
            window = windowOfClass("gnome-terminal");
        }
        ASSERT_NE(window, 0u) << desk->logOf(front);
        // The window shows before its program runs: keys sent until then are
        // lost (a loaded machine starts a terminal's child late). The shell
        // makes the file once line editing is off, just before cat reads.
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }, 90))
            << which << " never ran its program\n" << desk->logOf(front);
    }
    // The first visible window of a window class (an app started through
    // another process names no pid we know); 0 after `seconds`.
    unsigned long windowOfClass(const std::string& cls, double seconds = 90) {
        unsigned long found = 0;
        eventually([&] {
            std::string out;
            desk->run({"xdotool", "search", "--onlyvisible", "--class", cls}, 10, &out);
            std::smatch m;
            if (std::regex_search(out, m, std::regex("(^|\n)(\\d+)(\n|$)"))) found = std::stoul(m[2]);
            return found != 0;
        }, seconds);
        return found;
    }
    // Two takes that pasted, the clipboard back after each; the words of the
    // second must follow the first's by one space (checked by the caller).
    void twoTakes(int& n, const std::string& where) {
        for (int i = 0; i < 2; ++i) {
            const std::string end = take(++n);
            EXPECT_NE(end.find(" end pasted"), std::string::npos) << where << " take " << n << ": " << end << "\n"
                                                                  << log();
            EXPECT_TRUE(eventually([&] { return clipboard() == "sentinel"; }, 10)) << where << " take " << n;
            // A person reads what came before the next take: the app has
            // shown the words (a busy browser tells its accessibility late).
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
