// The apps people dictate into, as a person uses them: the built Lumra on a
// private desktop with a microphone fed from a null sink, a browser showing a
// local page with a text input, a text area, an editor made of an editable
// element and a password field; each take started and stopped by the
// shortcut through XTest with recorded speech played in between. The page
// writes what it holds and every window blur into its title, which the test
// reads from the window. In Chromium a word of a take is then changed from the
// keyboard, and the correction is learned. One desktop, one Lumra and one
// browser per browser.

#include "tests/dictate/AppTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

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

class BrowserDictateE2e : public AppTakes {
protected:
    void start(const std::vector<std::string>& browser, const std::map<std::string, std::string>& env) {
        ASSERT_NO_FATAL_FAILURE(startDesk(browser[0]));
        if (IsSkipped()) return;
        const fs::path file = desk->scratch() / "fields.html";
        std::ofstream(file) << page;
        ASSERT_NO_FATAL_FAILURE(openBrowser(browser, env, file));
        ASSERT_NO_FATAL_FAILURE(startLumra());
        ASSERT_TRUE(eventually([&] { return title().find("|input=") != std::string::npos; }, 60)) << title();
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
    // Moves the keyboard to the next field of the page.
    void next(const std::string& id) {
        EXPECT_EQ(desk->run({"xdotool", "key", "Tab"}), 0);
        EXPECT_TRUE(eventually([&] { return title().find("focus=" + id + "|") != std::string::npos; }, 10)) << title();
    }

    // One word of the text area's second take changed by typing, as a
    // person corrects it: "forward" made "Forwood" from the keyboard.
    void correctAWord() {
        const std::string was = field("area");
        const auto at = was.rfind("forward");
        ASSERT_NE(at, std::string::npos) << was;
        const std::string now = was.substr(0, at) + "Forwood" + was.substr(at + 7);
        std::vector<std::string> keys{"xdotool", "key", "--delay", "30"};
        for (std::size_t i = at + 7; i < was.size(); ++i) keys.push_back("Left");
        for (int i = 0; i < 7; ++i) keys.push_back("BackSpace");
        ASSERT_EQ(desk->run(keys), 0);
        ASSERT_EQ(desk->run({"xdotool", "type", "--delay", "60", "Forwood"}), 0);
        EXPECT_TRUE(eventually([&] { return field("area") == now; }, 10)) << field("area");
        // The watch reads the field about once a second (a busy browser
        // answers its text late after an edit).
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }

    // Two takes into each text field, joined by one space, the clipboard
    // back after each; the text area's takes go mid-sentence; the password
    // field pauses its take; the page never loses the focus. With
    // `correcting`, a word of the text area's second take is changed before
    // the next take, which ends the paste watch: it judged that word.
    void dictateIntoEveryField(bool correcting = false) {
        int n = 0;
        twoTakes(n, "input");
        const std::string first = twice(field("input"), "");
        next("area");
        twoTakes(n, "area");
        const std::string mid = twice(field("area"), "We should ");
        // Inside the sentence the take lost its capital.
        EXPECT_EQ(mid.substr(0, 1), lower(first.substr(0, 1))) << field("area");
        if (correcting) ASSERT_NO_FATAL_FAILURE(correctAWord());
        next("edit");
        twoTakes(n, "edit");
        std::string edit = field("edit");
        if (correcting) {
            // The watch, ended by the editor's first take, judged the changed
            // word a new name and learned it; the editor's second take,
            // shaped after that, writes it.
            const std::regex ended(R"(learning: paste=4 ended \(([^)]*)\), ([^\n]*))");
            std::smatch m;
            const std::string all = log();
            ASSERT_TRUE(std::regex_search(all, m, ended)) << all;
            EXPECT_EQ(m[1].str() + ": " + m[2].str().substr(0, m[2].str().rfind(',')), "a new paste: learned 1") << all;
            EXPECT_NE(all.find("dictionary: added \"Forwood\" from a correction"), std::string::npos) << all;
            const auto learned = edit.rfind("Forwood");
            EXPECT_TRUE(learned != std::string::npos && learned > edit.size() / 2) << edit;
            if (learned != std::string::npos) edit.replace(learned, 7, "forward");
        }
        twice(edit, "");
        next("pass");
        const std::string end = take(++n);
        EXPECT_NE(end.find(" pause secure"), std::string::npos) << end << "\n" << log();
        EXPECT_EQ(field("pass"), "0");
        EXPECT_EQ(blurs(), 0) << title();
        if (HasFailure()) ADD_FAILURE() << "the app's log:\n" << log();
    }
};

TEST_F(BrowserDictateE2e, FirefoxTakesEveryFieldsTwoTakesByTheShortcutAndNeverBlurs) {
    ASSERT_NO_FATAL_FAILURE(start(firefox(), firefoxEnv()));
    dictateIntoEveryField();
}

TEST_F(BrowserDictateE2e, ChromiumTakesEveryFieldsTwoTakesByTheShortcutAndLearnsAWordChangedInOne) {
    ASSERT_NO_FATAL_FAILURE(start(chromium(), {}));
    dictateIntoEveryField(true);
}

}  // namespace
}  // namespace lumra::testing
