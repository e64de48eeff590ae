// The how-it-works cards' rules: what the talk card says for each start and
// hold key, the signatures that trigger rebuilds, the agent the ask picture
// names, the drawn rows' measures and when the talking pill runs.

#include "app/pages/rules/HowItWorksRules.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using R = HowItWorksRules;
using Keys = R::Keys;

// A sentence as one text, caps written in brackets: "Tap [Fn] or click the orb".
std::string said(const R::Sentence& sentence) {
    std::string out;
    for (const auto& run : sentence) {
        if (!out.empty()) out += " ";
        if (const auto* text = std::get_if<std::string>(&run)) {
            out += *text;
        } else {
            std::string caps;
            for (const auto& k : std::get<Keys>(run)) caps += (caps.empty() ? "" : "+") + k.name;
            out += "[" + caps + "]";
        }
    }
    return out;
}

std::vector<std::string> said(const std::vector<R::Sentence>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(said(line));
    return out;
}

const Keys fn{KeyCapKey::fn()};
const Keys off{};
const Keys shiftCommandSpace{KeyCapKey::shift(), KeyCapKey::command(), KeyCapKey::space()};

TEST(HowItWorksRules, TheTalkCardFollowsTheStartAndHoldKeys) {
    struct Case {
        const char* what;
        Keys start, hold;
        std::string title;
        std::vector<std::string> body;
        bool orb = true;
        std::string bindWhere;
    };
    const std::vector<Case> cases{
        // The desktop binds lumra dictate and no key is known: where to bind one.
        {"desktop binds, nothing bound, no orb", off, off, "Press your lumra dictate key",
         {"Talk, then press it again. A notification stands in for the orb while you talk.",
          "No key yet? Bind one in Settings › Custom Shortcuts."},
         false, "in Settings › Custom Shortcuts"},
        {"desktop binds, nothing bound, orb", off, off, "Press your lumra dictate key or click the orb",
         {"Talk, then press it again.", "No key yet? Bind one in the desktop: bindsym x."}, true,
         "in the desktop: bindsym x"},
        {"desktop binds, a key bound there, no orb", shiftCommandSpace, off, "Tap [Shift+Super+Space]",
         {"Talk, then tap again. A notification stands in for the orb while you talk."}, false,
         "in Settings › Custom Shortcuts"},
        {"fn, hold fn", fn, fn, "Tap [Fn] or click the orb", {"Talk, then tap again.", "Or hold [Fn] while you talk."}},
        // A desktop without the orb: the notifications stand in for it, no orb is named.
        {"no orb, shortcut, hold fn", shiftCommandSpace, fn, "Tap [Shift+Super+Space]",
         {"Talk, then tap again. A notification stands in for the orb while you talk.", "Or hold [Fn] while you talk."},
         false},
        {"no orb, off, no hold", off, off, "Run lumra dictate",
         {"Talk, then run it again. A notification stands in for the orb while you talk."}, false},
        {"fn, no hold", fn, off, "Tap [Fn] or click the orb", {"Talk, then tap again."}},
        {"shortcut, hold shortcut", shiftCommandSpace, shiftCommandSpace, "Tap [Shift+Super+Space] or click the orb",
         {"Talk, then tap again.", "Or hold [Shift+Super+Space] while you talk."}},
        {"off, hold fn", off, fn, "Click the orb", {"Talk, then click it again.", "Or hold [Fn] while you talk."}},
        {"off, no hold", off, off, "Click the orb",
         {"Talk, then click it again. Pick a key in Settings to start from the keyboard."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto card = R::talk(c.start, c.hold, c.orb, c.bindWhere);
        EXPECT_EQ(said(card.title), c.title);
        EXPECT_EQ(said(card.body), c.body);
    }
}

TEST(HowItWorksRules, TheAskTextAndTheFootSayWhetherAKeyStartsACapture) {
    EXPECT_EQ(R::askText(true), "The orb opens into the command bar. Pick one, or press your key to talk on.");
    EXPECT_EQ(R::askText(false), "The orb opens into the command bar. Pick one of its buttons.");
    EXPECT_EQ(said(R::foot(fn)), "[Fn] not working? Pick another key.");
    EXPECT_EQ(said(R::foot(shiftCommandSpace)), "[Shift+Super+Space] not working? Pick another key.");
    EXPECT_EQ(said(R::foot(off)), "Start from the keyboard? Pick a key.");
    // Without the orb, its notification; where the desktop binds the key, it is changed there.
    EXPECT_EQ(R::askText(true, false), "A notification keeps your words. Pick one of its buttons, or press your key "
                                       "to talk on; clicked, it opens Lumra with every choice.");
    EXPECT_EQ(R::askText(false, false),
              "A notification keeps your words. Pick one of its buttons; clicked, it opens Lumra with every choice.");
    EXPECT_EQ(said(R::foot(shiftCommandSpace, true)),
              "[Shift+Super+Space] not working? Change it in the desktop's settings.");
    EXPECT_EQ(said(R::foot(off, true)), "No key yet? Shortcuts says where to bind one.");
}

// The paste card names the marks only where the desktop lets Lumra draw them.
TEST(HowItWorksRules, ThePasteCardNamesTheMarksOnlyWhereTheyCanBeDrawn) {
    struct Case {
        bool marks;
        std::string text;
    };
    const Case cases[] = {
        {true, "The words, then the marks, right where your cursor is. Nothing else shows."},
        {false, "The words, right where your cursor is. Nothing else shows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marks);
        EXPECT_EQ(R::pasteText(c.marks), c.text);
    }
}

// The caps a card shows on the session: the settings' keys on X11 only; on
// Wayland the portal's trigger as the desktop words it, else the key bound in
// the desktop's settings, else none.
TEST(HowItWorksRules, TheCardsShowTheKeysThatStartATakeOnTheSession) {
    struct Case {
        const char* what;
        bool wayland;
        std::string trigger, holdTrigger, bound;
        std::string start, hold;
        bool desktopBinds;
    };
    const Case cases[] = {
        {"X11", false, "", "", "", "[Fn]", "[Shift+Super+Space]", false},
        {"Wayland, nothing bound", true, "", "", "", "", "", true},
        {"Wayland, the portal's triggers", true, "Meta+Space", "Meta+H", "", "[Meta+Space]", "[Meta+H]", true},
        {"GNOME, bound in its settings", true, "", "", "Super+Alt+Space", "[Super+Alt+Space]", "", true},
        {"the portal's trigger first", true, "Meta+Space", "", "Super+Alt+Space", "[Meta+Space]", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto caps = R::sessionCaps(fn, shiftCommandSpace, c.wayland, c.trigger, c.holdTrigger, c.bound);
        EXPECT_EQ(said(R::Sentence{caps.start}), c.start.empty() ? "[]" : c.start);
        EXPECT_EQ(said(R::Sentence{caps.hold}), c.hold.empty() ? "[]" : c.hold);
        EXPECT_EQ(caps.desktopBinds, c.desktopBinds);
    }
    EXPECT_EQ(R::capsOf("Super+Alt+Space").size(), 3u);
    EXPECT_EQ(said(R::Sentence{R::capsOf("Ctrl++")}), "[Ctrl++]");
    EXPECT_EQ(R::capsOf("Ctrl++").back().name, "+");
    EXPECT_TRUE(R::capsOf("").empty());
}

TEST(HowItWorksRules, TheDrawCardNamesTheModifierAndThePenKeysWhereTheDesktopLetsLumraDraw) {
    using P = R::Pen;
    struct Case {
        P pen;
        std::string title;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {P::keys, "Hold [Alt] and drag to draw",
         {"During a capture. Each mark saves the window you draw on, never the whole screen.",
          "[Alt+Z] undoes one, [Alt+C] clears them."}},
        // A Wayland desktop with overlays: its keys reach no app, the desktop runs the pen commands.
        {P::desktop, "Hold your pen key and drag to draw",
         {"During a capture. Each mark saves the window you draw on, never the whole screen.",
          "Bind lumra pen-start to a key's press and pen-stop to its release in the desktop; pen-undo and pen-clear "
          "undo and clear."}},
        // As lumra pen-start answers there; no key is named.
        {P::none, "Drawing is not available here", {"This desktop lets no app draw over the others."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.pen));
        const auto card = R::draw(KeyCapKey::option(), {KeyCapKey::option(), KeyCapKey::letter("z")},
                                  {KeyCapKey::option(), KeyCapKey::letter("c")}, c.pen);
        EXPECT_EQ(said(card.title), c.title);
        EXPECT_EQ(said(card.body), c.body);
    }
}

TEST(HowItWorksRules, EachKeySettingChangesTheSignatureItsCardsDependOn) {
    const R::KeyInputs base{"fn", {49, 768}, "fn", {49, 768}, "control", 6, 8};
    struct Case {
        const char* what;
        std::function<void(R::KeyInputs&)> change;
        bool voice, pen;  // which signature moves
    };
    const std::vector<Case> cases{
        {"start key", [](auto& k) { k.holdKey = "off"; }, true, false},
        {"start shortcut", [](auto& k) { k.dictate = {49, 256}; }, true, false},
        {"hold key", [](auto& k) { k.holdToCapture = "shortcut"; }, true, false},
        {"hold shortcut", [](auto& k) { k.hold = {2, 768}; }, true, false},
        {"draw key", [](auto& k) { k.drawKey = "shift"; }, false, true},
        {"undo key", [](auto& k) { k.undo = 7; }, false, true},
        {"clear key", [](auto& k) { k.clear = 9; }, false, true},
        {"the same shortcut recorded again", [](auto& k) { k.dictate = {49, 768}; }, false, false},
    };
    EXPECT_EQ(base.signature(), "fn 49,768 fn 49,768 control 6 8");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto k = base;
        c.change(k);
        EXPECT_EQ(k.voiceSignature() != base.voiceSignature(), c.voice);
        EXPECT_EQ(k.penSignature() != base.penSignature(), c.pen);
        EXPECT_EQ(k.signature() != base.signature(), c.voice || c.pen);
    }
}

TEST(HowItWorksRules, ThePageRebuildsOnlyWhenTheKeysOrTheAgentChanged) {
    using Agent = std::optional<std::string>;
    struct Case {
        const char* what;
        R::Shown shown;
        std::string key;
        Agent agent;
        bool rebuilds;
    };
    const std::vector<Case> cases{
        {"never built", {}, "k", std::nullopt, true},
        {"same key, no agent either time", {"k", Agent()}, "k", std::nullopt, false},
        {"same key and agent", {"k", Agent("Web")}, "k", "Web", false},
        {"key changed", {"k", Agent()}, "k2", std::nullopt, true},
        {"an agent connected", {"k", Agent()}, "k", "Web", true},
        {"the agent left", {"k", Agent("Web")}, "k", std::nullopt, true},
        {"another agent", {"k", Agent("Web")}, "k", "Term", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::needsRebuild(c.shown, c.key, c.agent), c.rebuilds);
    }
}

TEST(HowItWorksRules, TheAskPictureNamesTheFirstAgentWhoseLabelFits) {
    // Four points a letter.
    auto measure = [](const std::string& t) { return 4.0 * t.size(); };
    struct Case {
        const char* what;
        std::vector<std::string> labels;
        std::optional<std::string> shown;
    };
    const std::vector<Case> cases{
        {"none", {}, std::nullopt},
        {"long, then short", {"a very long agent", "Web"}, "Web"},
        {"exactly 40 points", {"a very long agent", "0123456789"}, "0123456789"},
        {"only long labels", {"a very long agent", "another long one"}, "a very long agent"},
        {"short first", {"Web", "Term"}, "Web"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::agentShown(c.labels, measure), c.shown);
    }
}

TEST(HowItWorksRules, DrawnRowsAndTheCommandBarHaveTheirMeasures) {
    auto measure = [](const std::string& t) { return 5.5 * t.size(); };
    EXPECT_EQ(R::nameColumnWidth({}, measure), 30);
    EXPECT_EQ(R::nameColumnWidth({"Mail", "Web"}, measure), 30);          // 22 points: still 30
    EXPECT_EQ(R::nameColumnWidth({"Agent", "Lumra", "Slacker"}, measure), 39);  // 38.5 rounded up
    EXPECT_EQ(R::wordsFieldWidth(100.2, false), 117);
    EXPECT_EQ(R::wordsFieldWidth(100.2, true), 119);
    EXPECT_EQ(R::agentFieldWidth(20.5, 50), 104);
    EXPECT_EQ(R::commandBarWidth(std::nullopt), 129);  // four 26-point buttons, spacing 5, padding 5
    EXPECT_EQ(R::nameLabelWidth(180.3), 40);
    EXPECT_EQ(R::nameLabelWidth(21.2), 22);
    EXPECT_EQ(R::commandBarWidth(40), 129 + 60 + 5);  // a 60-point name well and one more gap
}

TEST(HowItWorksRules, TheTalkPictureStacksTheCapsAboveThePillOnceTheyNoLongerFitBeside) {
    EXPECT_FALSE(R::talkStacksVertically(20));
    EXPECT_FALSE(R::talkStacksVertically(68));
    EXPECT_TRUE(R::talkStacksVertically(68.5));
    EXPECT_TRUE(R::talkStacksVertically(120));
}

TEST(HowItWorksRules, TheConnectLinkSaysCopiedOnlyWhenTheClipboardTookTheLine) {
    EXPECT_EQ(R::connectLink().link, "Copy the connect line");
    EXPECT_EQ(R::connectPressed(true).link, "Copied.");
    EXPECT_EQ(R::connectPressed(true).rest, " Now paste it into any agent, then pick it on the command bar.");
    EXPECT_NE(R::connectPressed(false).link, "Copied.");
    // Without an orb there is no command bar: its notification and the main window stand in.
    EXPECT_EQ(R::connectLink(false).rest,
              " and paste it into any agent. Then pick it in Lumra's notification or window.");
    EXPECT_EQ(R::connectPressed(true, false).rest,
              " Now paste it into any agent, then pick it in Lumra's notification or window.");
    EXPECT_EQ(R::connectPressed(false).rest.find("Now paste"), std::string::npos);
}

TEST(HowItWorksRules, ThePillRunsOnlyWhileSomeoneCanSeeIt) {
    using S = R::PillSight;
    struct Case {
        const char* what;
        S sight;
        bool runs;
    };
    const S seen{false, true, true, true, true};
    auto with = [&](auto change) {
        S s = seen;
        change(s);
        return s;
    };
    const std::vector<Case> cases{
        {"in a shown, exposed window", seen, true},
        {"in no window", with([](S& s) { s.inWindow = false; }), false},
        {"window hidden", with([](S& s) { s.windowVisible = false; }), false},
        {"window minimised or unmapped", with([](S& s) { s.windowExposed = false; }), false},
        {"inside a hidden ancestor", with([](S& s) { s.shownInTree = false; }), false},
        {"forced, in no window", {true, false, false, false, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(R::pillRuns(c.sight), c.runs);
    }
    EXPECT_EQ(R::pillLevel(true), 0.5);
    EXPECT_EQ(R::pillLevel(false), 0);
}

}  // namespace
}  // namespace lumra
