// The desktop apps people dictate into, as a person uses them: the built
// Lumra, two takes by the shortcut into gedit and LibreOffice Writer (its GTK
// plugin, which gives the text to accessibility) after a half sentence typed
// by hand, and into Konsole and gnome-terminal running a program that writes
// what it is given to a file. The words join what stands before them and
// each other by one space; the person's clipboard comes back after each take.
// One desktop and one Lumra per app.

#include "tests/dictate/AppTakes.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

class AppsDictateE2e : public AppTakes {
protected:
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
    // Without line editing, cat writes what the terminal gets as it gets it.
    static std::string catInto(const fs::path& file) { return "stty -icanon; cat > '" + file.string() + "'"; }
};

TEST_F(AppsDictateE2e, GeditTakesTwoTakesAfterAHalfSentence) {
    ASSERT_NO_FATAL_FAILURE(startDesk("gedit"));
    if (IsSkipped()) return;
    // Lumra first: the app's window then comes to the front with Lumra listening.
    ASSERT_NO_FATAL_FAILURE(startLumra());
    front = desk->launch({"gedit", "--standalone", (desk->scratch() / "notes.txt").string()});
    ASSERT_GT(front, 0);
    window = desk->windowOf(front, 90);
    ASSERT_NE(window, 0u) << desk->logOf(front);
    editor();
}

TEST_F(AppsDictateE2e, WriterWithItsGtkPluginTakesTwoTakesAfterAHalfSentence) {
    ASSERT_NO_FATAL_FAILURE(startDesk("lowriter"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    // A profile that has shown its first start's tips already.
    const fs::path user = desk->scratch() / "office" / "user";
    fs::create_directories(user);
    std::ofstream(user / "registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";
    front = desk->launch({"lowriter", "--norestore", "--nologo", "-env:UserInstallation=file://" + (desk->scratch() / "office").string()},
                         {{"SAL_USE_VCLPLUGIN", "gtk3"}});
    ASSERT_GT(front, 0);
    window = windowOfClass("libreoffice-writer");
    ASSERT_NE(window, 0u) << desk->logOf(front);
    editor();
}

TEST_F(AppsDictateE2e, KonsoleTakesTwoTakesJoinedByOneSpace) {
    ASSERT_NO_FATAL_FAILURE(startDesk("konsole"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    const fs::path file = desk->scratch() / "typed.txt";
    front = desk->launch({"konsole", "--separate", "-e", "sh", "-c", catInto(file)});
    ASSERT_GT(front, 0);
    window = desk->windowOf(front, 90);
    ASSERT_NE(window, 0u) << desk->logOf(front);
    terminal(file);
}

TEST_F(AppsDictateE2e, GnomeTerminalTakesTwoTakesJoinedByOneSpace) {
    ASSERT_NO_FATAL_FAILURE(startDesk("gnome-terminal"));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startLumra());
    const fs::path file = desk->scratch() / "typed.txt";
    front = desk->launch({"gnome-terminal", "--", "sh", "-c", catInto(file)});
    ASSERT_GT(front, 0);
    window = windowOfClass("gnome-terminal");
    ASSERT_NE(window, 0u) << desk->logOf(front);
    terminal(file);
}

}  // namespace
}  // namespace lumra::testing
