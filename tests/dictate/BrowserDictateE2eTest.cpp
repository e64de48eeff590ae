// The apps people dictate into, as a person uses them: the built Lumra on a
// private desktop with a microphone fed from a null sink, a browser showing a
// local page with a text input, a text area, an editor made of an editable
// element and a password field; each take started and stopped by the
// shortcut through XTest with recorded speech played in between. The page
// writes what it holds and every window blur into its title, which the test
// reads from the window. One desktop, one Lumra and one browser per browser.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/store/Paths.h"
#include "tests/support/Children.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TestData.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path speech = "/usr/share/pocketsphinx/test/data/goforward.raw";

// The fields, each shown in the title as |name=value|; the text area starts
// mid-sentence with its caret at the end.
constexpr const char* page = R"(<!doctype html><html><head><meta charset="utf-8"><title>start</title></head><body>
<input id="input" autofocus><br>
<textarea id="area">We should </textarea><br>
<div id="edit" contenteditable="true" style="min-height:3em;border:1px solid"></div>
<input id="pass" type="password">
<script>
let blurs = 0, focused = '';
const ids = ['input', 'area', 'edit', 'pass'];
const value = id => { const e = document.getElementById(id); return id === 'edit' ? e.innerText.trim() : e.value; };
const show = () => {
  document.title = `blur=${blurs} focus=${focused}|` + ids.map(id => `|${id}=${id === 'pass' ? value(id).length : value(id)}|`).join('');
};
window.addEventListener('blur', () => { ++blurs; show(); });
document.addEventListener('input', show, true);
document.addEventListener('focusin', e => {
  const t = e.target;
  focused = t.id;
  if (t.id === 'area') t.setSelectionRange(t.value.length, t.value.length);
  show();
}, true);
setInterval(show, 100);
show();
</script></body></html>)";

int countOf(const std::string& text, const std::regex& pattern) {
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

class BrowserDictateE2e : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& browser, const std::map<std::string, std::string>& env) {
        program = buildDir() / "bin" / "Lumra";
        if (!fs::exists(program)) GTEST_SKIP() << "build the Lumra target first";
        LUMRA_NEED_DATA(fs::exists(speech), "recorded speech (pocketsphinx-testdata)");
        LUMRA_NEED_DATA(onPath(browser[0]), browser[0]);
        DesktopOptions options;
        options.pulse = true;
        desk = std::make_unique<DesktopSession>(options);
        if (desk->missingTools()) GTEST_SKIP() << desk->why();
        ASSERT_TRUE(desk->ok()) << desk->why();
        // A person who went through the welcome on an earlier day.
        fs::path settings = desk->home() / ".config" / "Lumra";
        fs::create_directories(settings);
        std::ofstream(settings / "app.lumra.Lumra.json") << R"({"onboardingDone":true,"onboardingJudged":true})";
        const fs::path file = desk->scratch() / "fields.html";
        std::ofstream(file) << page;
        // "@scratch" in an argument stands for this desktop's scratch folder.
        std::vector<std::string> args;
        for (std::string a : browser) {
            if (auto at = a.find("@scratch"); at != std::string::npos) a.replace(at, 8, desk->scratch().string());
            args.push_back(a);
        }
        fs::create_directories(desk->scratch() / "profile");
        args.push_back("file://" + file.string());
        front = desk->launch(args, env);
        ASSERT_GT(front, 0);
        window = desk->windowOf(front, 90);
        ASSERT_NE(window, 0u) << desk->logOf(front);
        app = desk->launch({program.string()});
        ASSERT_GT(app, 0);
        ASSERT_TRUE(eventually([&] { return log().find("dictation: take-protocol") != std::string::npos; }, 60))
            << desk->logOf(app) << log();
        ASSERT_TRUE(desk->activate(window));
        ASSERT_TRUE(eventually([&] { return title().find("|input=") != std::string::npos; }, 60)) << title();
        // The clipboard holds something of the person's own.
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
    std::string field(const std::string& id) const {
        std::smatch m;
        const std::string t = title();
        if (!std::regex_search(t, m, std::regex("\\|" + id + "=([^|]*)\\|"))) return "<none>";
        return m[1];
    }
    int blurs() const {
        std::smatch m;
        const std::string t = title();
        return std::regex_search(t, m, std::regex("blur=(\\d+)")) ? std::stoi(m[1]) : -1;
    }
    std::string clipboard() const {
        std::string out;
        desk->run({"xclip", "-o", "-selection", "clipboard"}, 10, &out);
        return out;
    }
    // A take by the shortcut: pressed, the speech, pressed again; the n-th
    // take's end line.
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
            auto all = std::vector<std::string>();
            for (auto it = std::sregex_iterator(text.begin(), text.end(), landed); it != std::sregex_iterator(); ++it)
                all.push_back(it->str());
            if (int(all.size()) < n) return false;
            line = all[n - 1];
            return true;
        }, 120)) << log();
        return line;
    }
    // Moves the keyboard to the next field of the page.
    void next(const std::string& id) {
        EXPECT_EQ(desk->run({"xdotool", "key", "Tab"}), 0);
        EXPECT_TRUE(eventually([&] { return title().find("focus=" + id + "|") != std::string::npos; }, 10)) << title();
    }

    // Two takes into each text field, joined by one space, the clipboard
    // back after each; the text area's takes go mid-sentence; the password
    // field pauses its take; the page never loses the focus.
    void dictateIntoEveryField() {
        int n = 0;
        auto twoTakes = [&](const std::string& id, const std::string& before) {
            for (int i = 0; i < 2; ++i) {
                const std::string end = take(++n);
                EXPECT_NE(end.find(" end pasted"), std::string::npos) << id << " take " << n << ": " << end << "\n" << log();
                EXPECT_TRUE(eventually([&] { return lower(field(id)).find("forward") != std::string::npos; }, 20))
                    << id << ": " << title();
                EXPECT_TRUE(eventually([&] { return clipboard() == "sentinel"; }, 10)) << "take " << n;
            }
            const std::string value = field(id);
            const auto words = value.substr(before.size());
            const auto half = words.size() / 2;
            EXPECT_EQ(value.substr(0, before.size()), before) << value;
            EXPECT_EQ(words.substr(half, 1), " ") << id << ": " << value;
            EXPECT_EQ(lower(words.substr(0, half)), lower(words.substr(half + 1))) << id << ": " << value;
            return words.substr(0, half);
        };
        const std::string first = twoTakes("input", "");
        next("area");
        const std::string mid = twoTakes("area", "We should ");
        // Inside the sentence the take lost its capital.
        EXPECT_EQ(mid.substr(0, 1), lower(first.substr(0, 1))) << field("area");
        next("edit");
        twoTakes("edit", "");
        next("pass");
        const std::string end = take(++n);
        EXPECT_NE(end.find(" pause secure"), std::string::npos) << end << "\n" << log();
        EXPECT_EQ(field("pass"), "0");
        EXPECT_EQ(blurs(), 0) << title();
    }

    fs::path program;
    std::unique_ptr<DesktopSession> desk;
    pid_t front = -1, app = -1;
    unsigned long window = 0;
};

TEST_F(BrowserDictateE2e, FirefoxTakesEveryFieldsTwoTakesByTheShortcutAndNeverBlurs) {
    ASSERT_NO_FATAL_FAILURE(start({"firefox-esr", "--no-remote", "--new-instance", "--profile", "@scratch/profile"},
                                  {{"GNOME_ACCESSIBILITY", "1"}, {"MOZ_CRASHREPORTER_DISABLE", "1"}}));
    dictateIntoEveryField();
}

TEST_F(BrowserDictateE2e, ChromiumTakesEveryFieldsTwoTakesByTheShortcut) {
    std::vector<std::string> args{"chromium", "--force-renderer-accessibility", "--no-first-run",
                                  "--no-default-browser-check", "--disable-gpu", "--password-store=basic",
                                  "--user-data-dir=@scratch/profile"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    ASSERT_NO_FATAL_FAILURE(start(args, {}));
    dictateIntoEveryField();
}

}  // namespace
}  // namespace lumra::testing
