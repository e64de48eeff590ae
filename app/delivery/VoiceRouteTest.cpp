#include "app/delivery/VoiceRoute.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using O = VoiceRoute::Outcome;
using C = VoiceRoute::Command;

const std::vector<std::string> agents{"Claude", "Build Bot"};

// Timed words for a text, one per blank-separated piece, 0.2 s each, with an
// extra pause before the piece at `pauseBefore`.
std::vector<VoiceRoute::Word> timed(const std::string& text, std::size_t pauseBefore, double pause) {
    std::vector<VoiceRoute::Word> out;
    double t = 0;
    std::size_t i = 0;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t blank = text.find(' ', at);
        if (blank == std::string::npos) blank = text.size();
        if (blank > at) {
            if (i == pauseBefore) t += pause;
            out.push_back({t, t + 0.2, text.substr(at, blank - at)});
            t += 0.25;
            ++i;
        }
        at = blank + 1;
    }
    return out;
}

struct Case {
    const char* text;
    O expected;
    bool hasMarks = true;
    bool nowhereToPaste = false;
    std::vector<std::string> agents = lumra::agents;
    const char* locale = "en_US";
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto got = VoiceRoute::decide(c.text, {}, c.hasMarks, c.nowhereToPaste, c.agents, c.locale);
        EXPECT_EQ(got, c.expected) << c.text << " → " << VoiceRoute::Outcome::name(got.kind) << " '" << got.agent
                                   << "' '" << got.message << "' '" << got.phrase << "' '" << got.reason << "'";
    }
}

TEST(VoiceRouteTokens, FoldsAndSplits) {
    EXPECT_EQ(VoiceRoute::fold("Don\u2019t Café, 3D open-source"),
              (std::vector<std::string>{"don't", "cafe", "3d", "open", "source"}));
    EXPECT_EQ(VoiceRoute::fold("rock 'n' roll's"), (std::vector<std::string>{"rock", "n", "roll's"}));
    EXPECT_TRUE(VoiceRoute::fold("... — !").empty());
    std::string text = "Hi, there!";
    auto toks = VoiceRoute::tokens(text);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(VoiceRoute::gap(text, toks, 0), "");
    EXPECT_EQ(VoiceRoute::gap(text, toks, 1), ", ");
    EXPECT_EQ(VoiceRoute::gap(text, toks, 2), "!");
    EXPECT_EQ(VoiceRoute::capitalised("éclair x"), "Éclair x");
    EXPECT_EQ(VoiceRoute::capitalised(""), "");
}

TEST(VoiceRouteDecide, WorkedReadings) {
    check({
        {"Okay, send this to Claude: fix the login form", O::send("Claude", "Fix the login form", "Okay, send this to Claude")},
        {"Fix the login form, send it to build bot.", O::send("Build Bot", "Fix the login form.", "send it to build bot")},
        {"Claude: rename the file", O::send("Claude", "Rename the file", "Claude")},
        {"Send this to Claude fix the form", O::nearMiss("start phrase without a break")},
        {"Send this to Bob, fix it", O::nearMiss("unknown name: bob")},
        {"Send this to Claude, fix it", O::nearMiss("no marks"), false, false},
        {"Please open the captures please", O::command(C::openCaptures), false, false},
        {"Send the last one to the Claude", O::sendLast("Claude"), false, false},
    });
}

TEST(VoiceRouteDecide, LocaleAndCancel) {
    check({
        {"cancel", O::none(), true, false, agents, "de_DE"},
        {"cancel", O::cancel(""), true, false, agents, "EN-gb"},
        {"Cancel.", O::cancel("")},
        {"Done! undo.", O::cancel("Done!")},
        {"Fix the form. Cancel", O::cancel("Fix the form.")},
        {"Fix the form, - cancel", O::none()},
        {"Write the report cancel", O::none()},
        {"", O::none()},
        {"?!", O::none()},
    });
    // A pause before the final cancel word makes it a cancel; a short one does not.
    std::string text = "Write the report cancel";
    EXPECT_EQ(VoiceRoute::decide(text, timed(text, 3, 0.5), true, false, agents, "en_US"), O::cancel("Write the report"));
    EXPECT_EQ(VoiceRoute::decide(text, timed(text, 3, 0.4), true, false, agents, "en_US"), O::none());
}

TEST(VoiceRouteDecide, Commands) {
    check({
        {"open the captures", O::none()},  // with marks
        {"ok ok ok open settings", O::none(), false},
        {"ok please open settings please", O::command(C::openSettings), false},
        {"Hide the orb.", O::command(C::hideOrb), false},
        {"open the shape", O::none(), false},
        {"open the shape page", O::command(C::openShape), false},
        {"Check for updates please", O::command(C::checkForUpdates), false},
    });
    ASSERT_EQ(VoiceRoute::allCommands().size(), 11u);
    for (auto c : VoiceRoute::allCommands()) EXPECT_EQ(VoiceRoute::commandNamed(VoiceRoute::rawValue(c)), c);
    EXPECT_EQ(VoiceRoute::rawValue(C::copyConnectLine), "copyConnectLine");
    EXPECT_FALSE(VoiceRoute::commandNamed("openlumra"));
}

TEST(VoiceRouteDecide, SendLast) {
    check({
        {"send the last one to Claude", O::sendLast("Claude"), false, true},
        {"send the last one to Claude", O::nearMiss("send last on a take with marks"), true},
        {"Send the last one to Claude and fix the test", O::nearMiss("send last, not the whole take"), false},
        {"send the previous one to Bob", O::nearMiss("unknown name: bob"), false},
        {"send that last one to", O::nearMiss("unknown name: "), false},
        {"send the last capture to build bot", O::sendLast("Build Bot"), false},
        {"send the last one to Claude", O::nearMiss("ambiguous: claude"), false, false, {"Claude", "claude"}},
    });
}

TEST(VoiceRouteDecide, NamesAndNearMisses) {
    check({
        {"???: do it", O::none(), true, false, {"???"}},
        {"Send this to Claude: fix it", O::nearMiss("ambiguous: claude"), true, false, {"Claude", "claude"}},
        {"Claude: fix it", O::none(), true, false, {"Claude", "claude"}},
        {"send this to build bot, go", O::send("Build Bot", "Go", "send this to build bot"), true, false, {"Build", "Build Bot"}},
        {"Send this to Claude: fix it, send it to Claude", O::send("Claude", "Fix it, send it to Claude", "Send this to Claude")},
        {"Send this to Claude. Send it to Build Bot", O::nearMiss("two routes: Claude, Build Bot")},
        {"Fix the form send this to Claude", O::nearMiss("end phrase without a break")},
        {"Okay. Send this to Claude: fix it", O::none()},
        {"Send this to Claude - fix it", O::send("Claude", "Fix it", "Send this to Claude")},
        {"Send this to Claude-fix it", O::nearMiss("start phrase without a break")},
        {"Save this to Claude, fix it", O::nearMiss("collection verb, no collection: claude")},
        {"Send to Bob, hello", O::none()},  // no object and an unknown name: dropped
        {"This is for the Claude: fix it", O::send("Claude", "Fix it", "This is for the Claude")},
        {"So please send it over to Claude please, go", O::send("Claude", "Go", "So please send it over to Claude please")},
        {"ok ok ok send this to Claude, go", O::none()},
        {"Fix it. Send this to Claude please.", O::send("Claude", "Fix it.", "Send this to Claude please")},
        {"Claude: fix it", O::nearMiss("no marks"), false, false},
    });
}

TEST(VoiceRouteDecide, PauseSetsANameApart) {
    std::string text = "Send this to Claude fix the form";
    EXPECT_EQ(VoiceRoute::decide(text, timed(text, 4, 0.35), true, false, agents, "en_US"),
              O::send("Claude", "Fix the form", "Send this to Claude"));
    EXPECT_EQ(VoiceRoute::decide(text, timed(text, 4, 0.1), true, false, agents, "en_US"),
              O::nearMiss("start phrase without a break"));
    // Only the first twelve words are searched for the phrase.
    std::vector<VoiceRoute::Word> late;
    for (int i = 0; i < 12; ++i) late.push_back({i * 1.0, i * 1.0 + 0.5, "x"});
    late.push_back({12, 12.5, "claude"});
    late.push_back({20, 20.5, "go"});
    EXPECT_EQ(VoiceRoute::pauseAfter({"claude"}, late), 0);
    late.erase(late.begin());
    EXPECT_DOUBLE_EQ(VoiceRoute::pauseAfter({"claude"}, late), 7.5);
}

}  // namespace
}  // namespace lumra
