// The desktop apps people dictate into, as a person uses them: the built
// Lumra, two takes by the shortcut into gedit and LibreOffice Writer (its GTK
// plugin, which gives the text to accessibility) after a half sentence typed
// by hand, and into Konsole and gnome-terminal running a program that writes
// what it is given to a file. The words join what stands before them and
// each other by one space; the person's clipboard comes back after each take.
// In gedit a take inside the sentence is followed as it went in.
// One desktop and one Lumra per app.

#include "tests/dictate/AppTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

class AppsDictateE2e : public AppTakes {
protected:
    // What the document holds, read as a person would: all selected and copied.
    std::string documentText() {
        EXPECT_EQ(desk->run({"xdotool", "key", "ctrl+a"}), 0);
        EXPECT_EQ(desk->run({"xdotool", "key", "ctrl+c"}), 0);
        std::string text;
        eventually([&] {
            text = clipboard();
            return text != "sentinel" && !text.empty();
        }, 10);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    // An editor: half a sentence typed, two takes, the sentence and the words.
    void editor() {
        ASSERT_NO_FATAL_FAILURE(toFront());
        // Typed once the document takes keys (a slow start loses the first ones).
        ASSERT_TRUE(eventually([&] {
            desk->run({"xdotool", "key", "ctrl+a", "BackSpace"});
            desk->run({"xdotool", "type", "--delay", "40", "We should "});
            const bool typed = documentText() == "We should ";
            desk->run({"xdotool", "key", "ctrl+End"});
            return typed;
        }, 60)) << documentText();
        ASSERT_NO_FATAL_FAILURE(toFront());
        int n = 0;
        twoTakes(n, "editor");
        const std::string text = documentText();
        const std::string words = twice(text, "We should ");
        // Inside the sentence the first take lost its capital, the second kept it.
        ASSERT_FALSE(words.empty()) << text;
        EXPECT_EQ(words.substr(0, 1), lower(words.substr(0, 1))) << text << "\n" << log();
        EXPECT_NE(text.find(". G"), std::string::npos) << text;
        if (HasFailure()) ADD_FAILURE() << "the app's log:\n" << log();
    }
    // A third take inside the sentence, before its full stop: it goes in as
    // words of the sentence, and the paste watch, ended by a fourth take,
    // finds it as it went in (the stop after it is the sentence's own).
    void insideTheSentence() {
        std::string text = documentText();
        const auto stop = text.find_last_not_of(" ");
        ASSERT_NE(stop, std::string::npos) << text;
        ASSERT_EQ(text[stop], '.') << text;
        ASSERT_NO_FATAL_FAILURE(toFront());
        std::vector<std::string> keys{"xdotool", "key", "ctrl+End"};
        for (std::size_t i = stop; i < text.size(); ++i) keys.push_back("Left");
        ASSERT_EQ(desk->run(keys), 0);
        int n = 2;
        for (bool last : {false, true}) {
            const std::string end = take(++n);
            EXPECT_NE(end.find(" end pasted"), std::string::npos) << "take " << n << ": " << end << "\n" << log();
            EXPECT_TRUE(eventually([&] { return clipboard() == "sentinel"; }, 10)) << "take " << n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (!last) {
                text = documentText();
                ASSERT_NO_FATAL_FAILURE(toFront());  // the person's clipboard again, after the copy
                ASSERT_EQ(desk->run({"xdotool", "key", "ctrl+End"}), 0);
            }
        }
        const std::regex ended(R"(learning: paste=3 ended \(([^)]*)\), ([^\n]*))");
        std::smatch m;
        std::string all;
        EXPECT_TRUE(eventually([&] { return std::regex_search(all = log(), m, ended); }, 10)) << log();
        EXPECT_EQ(m.size() > 2 ? m[1].str() + ": " + m[2].str().substr(0, m[2].str().find(',')) : all,
                  "a new paste: the paste is as it was")
            << text;
    }
    // A terminal running a program that writes what it gets to a file.
    void terminal(const fs::path& file) {
        ASSERT_NO_FATAL_FAILURE(toFront());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int n = 0;
        twoTakes(n, "terminal");
        std::string text;
        EXPECT_TRUE(eventually([&] { return countOf(lower(text = slurp(file)), std::regex("forward")) == 2; }, 20))
            << text << "\n" << log();
        twice(text, "");
        if (HasFailure()) ADD_FAILURE() << "the app's log:\n" << log();
    }
};

TEST_F(AppsDictateE2e, GeditTakesTwoTakesAfterAHalfSentence) {
    ASSERT_NO_FATAL_FAILURE(startDesk("gedit"));
    if (IsSkipped()) return;
    // Lumra first: the app's window then comes to the front with Lumra listening.
    ASSERT_NO_FATAL_FAILURE(startLumra());
    ASSERT_NO_FATAL_FAILURE(openGedit());
    ASSERT_NO_FATAL_FAILURE(editor());
    insideTheSentence();
}

TEST_F(AppsDictateE2e, WriterWithItsGtkPluginTakesTwoTakesAfterAHalfSentence) {
    ASSERT_NO_FATAL_FAILURE(startDesk("lowriter"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    ASSERT_NO_FATAL_FAILURE(openWriter());
    editor();
}

TEST_F(AppsDictateE2e, KonsoleTakesTwoTakesJoinedByOneSpace) {
    ASSERT_NO_FATAL_FAILURE(startDesk("konsole"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    const fs::path file = desk->scratch() / "typed.txt";
    ASSERT_NO_FATAL_FAILURE(openTerminal("konsole", file));
    terminal(file);
}

TEST_F(AppsDictateE2e, GnomeTerminalTakesTwoTakesJoinedByOneSpace) {
    ASSERT_NO_FATAL_FAILURE(startDesk("gnome-terminal"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    const fs::path file = desk->scratch() / "typed.txt";
    ASSERT_NO_FATAL_FAILURE(openTerminal("gnome-terminal", file));
    terminal(file);
}

}  // namespace
}  // namespace lumra::testing
