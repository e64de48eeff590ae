// The paste procedure, the field snapshot, the wake and the paste watch
// against a scripted desktop, in virtual time.

#include <set>

#include <gtest/gtest.h>

#include "app/cleanup/WordList.h"
#include "app/delivery/DeliveryDoubles.h"
#include "app/delivery/DesktopInsert.h"
#include "app/delivery/FocusedField.h"
#include "app/delivery/PasteWatch.h"
#include "app/startup/Log.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "platform/store/Paths.h"
#include "platform/text/Unicode.h"
#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

// The paste watch's verdict on the first paste, as logged; empty when none was.
std::string firstWatchVerdict() {
    Log::flush();
    const std::string log = readFile(Paths::logs() / "Lumra.log");
    const auto at = log.find("learning: paste=1 ended");
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

using desktop::AxValue;
using Outcome = Insert::Outcome;

struct Rig {
    ScopedHome home;
    TestLoop loop;
    ScriptedDesktop desk;
    std::shared_ptr<DesktopInsert> insert = DesktopInsert::make();

    Rig() {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        // The word list of this rig's home, not the first one a test used.
        WordList::setFile(WordList::defaultFile());
        Defaults::standard().set("learnFromCorrections", false);
        Defaults::standard().set("pasteReadback", false);
        FocusedField::resetWakes();
        PasteWatch::resetForTesting();
        desk.install();
        desk.app(100, "org.example.Editor", "Editor", 11);
        desk.app(200, "org.example.Other", "Other", 22);
        desk.ax->field(100, "app100", "win100", "field100", u"Dear ");
        desk.front = 100;
        desktop::ClipItem old;
        old.types = {{desktop::Pasteboard::textType, "the user's clipboard"}, {"text/html", "<b>theirs</b>"}};
        desk.board->items = {old};
    }
    FieldTarget target() {
        auto snap = FocusedField::snapshot();
        EXPECT_TRUE(snap.ready()) << snap.miss;
        loop.runAll(10);  // the wake settles
        return snap.field.value_or(FieldTarget{});
    }
    struct Result {
        std::optional<Outcome> outcome;
        std::string reason;
        bool posted = false;
    };
    Result deliver(const std::string& text, std::optional<FieldTarget> field, std::vector<std::filesystem::path> marks = {},
                   std::optional<std::string> miss = std::nullopt) {
        auto r = std::make_shared<Result>();
        // The words come after their transcription: the stop's read is no
        // longer fresh enough to stand for the paste's look.
        loop.advance(0.1);
        insert->deliver(text, field, miss, marks, 0.5, true, [r] { r->posted = true; },
                        [r](Outcome o, std::string why) {
                            EXPECT_FALSE(r->outcome) << "one completion";
                            r->outcome = o;
                            r->reason = why;
                        });
        loop.runAll(30);
        return *r;
    }
    std::string clipboardText() { return desk.board->text().value_or("<none>"); }
};

TEST(DesktopInsertTest, NothingToPasteOrNowhereToPasteIt) {
    Rig rig;
    struct Case {
        std::string text;
        bool field;
        std::optional<std::string> miss;
        Outcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {" \n\t ", true, std::nullopt, Outcome::empty, "empty"},
        {"words", false, std::nullopt, Outcome::offerCopy, "no-target"},
        {"words", false, std::string("untrusted"), Outcome::offerCopy, "untrusted"},
    };
    for (const auto& c : cases) {
        auto r = rig.deliver(c.text, c.field ? std::optional<FieldTarget>(rig.target()) : std::nullopt, {}, c.miss);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        EXPECT_EQ(r.reason, c.reason);
    }
    EXPECT_TRUE(rig.desk.board->writes.empty()) << "the clipboard is not touched";
    EXPECT_TRUE(rig.desk.keys->pastes.empty());
}

TEST(DesktopInsertTest, PastesTheWordsAndPutsTheClipboardBack) {
    Rig rig;
    auto field = rig.target();
    EXPECT_EQ(field.pid, 100);
    EXPECT_EQ(field.appName, "Editor");
    EXPECT_EQ(field.bundle, "org.example.Editor");
    EXPECT_EQ(field.role, "AXTextField");
    auto r = rig.deliver("  hello there \n", field);
    EXPECT_EQ(r.outcome, Outcome::sent);
    EXPECT_EQ(r.reason, "paste-sent");
    EXPECT_TRUE(r.posted);
    ASSERT_EQ(rig.desk.keys->pastes, std::vector<bool>{false});
    ASSERT_GE(rig.desk.board->writes.size(), 2u);
    EXPECT_EQ(*rig.desk.board->writes[0][0].find(desktop::Pasteboard::textType), "hello there");
    // Every type of the saved item is back.
    ASSERT_EQ(rig.desk.board->items.size(), 1u);
    EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    ASSERT_TRUE(rig.desk.board->items[0].find("text/html"));
}

TEST(DesktopInsertTest, ClipboardChangedMeanwhileIsLeftAlone) {
    Rig rig;
    auto field = rig.target();
    rig.desk.keys->onPaste = [&] { rig.desk.board->copyElsewhere("copied during the paste"); };
    auto r = rig.deliver("hello", field);
    EXPECT_EQ(r.outcome, Outcome::sent);
    EXPECT_EQ(rig.clipboardText(), "copied during the paste");
}

TEST(DesktopInsertTest, AWriteThatDidNotTakeIsNeverPasted) {
    Rig rig;
    auto field = rig.target();
    rig.desk.board->refuseWrites = true;
    auto r = rig.deliver("hello", field);
    EXPECT_EQ(r.outcome, Outcome::offerCopy);
    EXPECT_EQ(r.reason, "pasteboard-write-failed");
    EXPECT_TRUE(rig.desk.keys->pastes.empty()) << "Control+V would paste the old clipboard";
    EXPECT_FALSE(r.posted);
}

TEST(DesktopInsertTest, GuardsOfTheFieldInFront) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> setUp;      // before the snapshot
        std::function<void(Rig&)> afterStop;  // between the snapshot and the paste
        std::string reason;
    };
    const Case cases[] = {
        {"password field", [](Rig& r) { r.desk.ax->field(100, "app100", "win100", "pw", u"", true); }, nullptr,
         "secure"},
        {"another app in front",
         nullptr,
         [](Rig& r) {
             r.desk.front = 200;
             r.desk.ax->field(200, "app200", "win200", "field200", u"");
             Activations::shared().post(200);
         },
         "focus-app-changed"},
        {"another app came and went",
         nullptr, [](Rig&) { Activations::shared().post(200); }, "focus-app-changed"},
        {"another window of the app",
         nullptr,
         [](Rig& r) {
             r.desk.app(100, "org.example.Editor", "Editor", 12);
             r.desk.ax->set("app100", "AXFocusedWindow", AxValue::ofElement(r.desk.ax->el("win100b")));
         },
         "focus-window-changed"},
        {"another window of the app, the window manager's answer unknown",
         nullptr,
         [](Rig& r) {
             r.desk.app(100, "org.example.Editor", "Editor", 0);
             r.desk.ax->set("app100", "AXFocusedWindow", AxValue::ofElement(r.desk.ax->el("win100b")));
         },
         "focus-window-changed"},
        {"another element",
         nullptr, [](Rig& r) { r.desk.ax->field(100, "app100", "win100", "other", u""); }, "focus-element-changed"},
        {"the paste key cannot be made", nullptr, [](Rig& r) { r.desk.keys->refuse = true; }, "no-event"},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.setUp) c.setUp(rig);
        auto field = rig.target();
        if (c.afterStop) c.afterStop(rig);
        auto r = rig.deliver("hello", field);
        EXPECT_EQ(r.outcome, Outcome::offerCopy) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard") << c.name;
    }
}

// A field that does not say whether it is a password field may be one: its
// take is never pasted, the words are offered to copy and the person's
// clipboard stays. A subrole that answers once the role has is pasted as before.
TEST(DesktopInsertTest, AFieldThatDidNotSayWhetherItIsSecretIsNeverPastedInto) {
    struct Case {
        const char* name;
        std::function<void(ScriptedAccessibility&)> setUp;
        bool secure;  // the target counts as a password field
        Outcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"the subrole never answers", [](auto& ax) { ax.fail("field100", "AXSubrole", desktop::ax::cannotComplete); },
         true, Outcome::offerCopy, "secure"},
        {"the subrole and the role never answer", [](auto& ax) { ax.slow = {"AXSubrole", "AXRole"}; }, true,
         Outcome::offerCopy, "secure"},
        {"the subrole failed otherwise", [](auto& ax) { ax.fail("field100", "AXSubrole", desktop::ax::failure); }, true,
         Outcome::offerCopy, "secure"},
        {"the subrole answers once the role has", [](auto& ax) { ax.slowFirst["field100.AXSubrole"] = 1; }, false,
         Outcome::sent, "paste-sent"},
        {"the subrole is missing", [](auto&) {}, false, Outcome::sent, "paste-sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.setUp(*rig.desk.ax);
        auto field = rig.target();
        rig.desk.ax->slow.clear();
        ASSERT_TRUE(field.live);
        EXPECT_EQ(field.live->isSecure, c.secure);
        auto r = rig.deliver("hello", field);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(rig.desk.keys->pastes.size(), c.outcome == Outcome::sent ? 1u : 0u);
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    }
}

// A busy app's accessibility that does not answer for its window costs the
// paste nothing while the window manager says the same window is in front.
TEST(DesktopInsertTest, TheSameTopLevelWindowNeedsNoAccessibleWindowRead) {
    Rig rig;
    auto field = rig.target();
    rig.desk.ax->fail("app100", "AXFocusedWindow", desktop::ax::cannotComplete);
    rig.desk.ax->readsOf.clear();
    auto r = rig.deliver("hello", field);
    EXPECT_EQ(r.outcome, Outcome::sent) << r.reason;
}

// A busy app whose reads take their whole time limit, all but its focused
// element's: the paste asks the window manager for the app and the window,
// and the app only which element has the focus, so it waits out none of the
// slow reads; a field that moved since the stop is still caught.
TEST(DesktopInsertTest, ThePasteWaitsOutNoReadItDoesNotNeedAndStillCatchesAMovedField) {
    struct Case {
        const char* name;
        bool moved;
        Outcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"the field of the stop", false, Outcome::sent, "paste-sent"},
        {"another field of the app", true, Outcome::offerCopy, "focus-element-changed"},
    };
    const std::set<std::string> slow = {"application", "AXFocusedWindow", "AXRole", "AXSubrole", "names"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto field = rig.target();
        auto& ax = *rig.desk.ax;
        if (c.moved) ax.field(100, "app100", "win100", "other100", u"");
        ax.slow = slow;
        ax.asked.clear();
        std::optional<double> keyAt;
        rig.desk.keys->onPaste = [&] { keyAt = Clock::now(); };
        const double before = rig.loop.now();
        auto r = rig.deliver("hello", field);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        EXPECT_EQ(r.reason, c.reason);
        for (const auto& asked : ax.asked)
            EXPECT_FALSE(slow.count(asked.substr(asked.rfind('.') + 1))) << asked << " was asked at the paste";
        if (c.moved) {
            EXPECT_FALSE(keyAt);
            EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
        } else {
            // In the loop's own time: not one slow read's limit went by.
            ASSERT_TRUE(keyAt);
            EXPECT_LT(*keyAt - before, 0.1 + 0.25);
        }
    }
}

// A busy app (GNOME's freshly started zenity on a loaded machine) whose
// window does not answer in time, where no window manager names its window
// (Wayland): the field focused at the stop is still the target while it holds
// the focus at the paste; another field focused by then is never pasted into.
TEST(DesktopInsertTest, AFieldWhoseWindowDidNotAnswerIsATargetWhileItKeepsTheFocus) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> afterStop;
        std::optional<Outcome> outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"the same field focused", nullptr, Outcome::sent, ""},
        {"another field of the app focused",
         [](Rig& r) {
             r.desk.ax->field(100, "app100", "win100", "other", u"");
             r.desk.ax->fail("app100", "AXFocusedWindow", desktop::ax::cannotComplete);
         },
         Outcome::offerCopy, "focus-element-changed"},
        {"no field known at the paste",
         [](Rig& r) {
             r.desk.ax->fail("app100", "AXFocusedUIElement", desktop::ax::cannotComplete);
             r.desk.ax->focus.clear();
         },
         Outcome::offerCopy, "window-unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        DeliveryDesktop::shared().frontWindowOf = nullptr;  // no window manager's answer
        rig.desk.ax->fail("app100", "AXFocusedWindow", desktop::ax::cannotComplete);
        auto field = rig.target();
        ASSERT_FALSE(field.live->axWindow) << "the window did not answer";
        if (c.afterStop) c.afterStop(rig);
        auto r = rig.deliver("hello", field);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        if (!c.reason.empty()) EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(rig.desk.keys->pastes.size(), c.outcome == Outcome::sent ? 1u : 0u);
    }
}

// Where no clipboard reaches another app (GNOME without Xwayland), the words
// are typed after the same checks, the person's clipboard untouched; typing
// that fails is no paste, and a moved focus types nothing.
TEST(DesktopInsertTest, WhereNoClipboardReachesTheAppTheWordsAreTyped) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> afterStop;
        std::optional<Outcome> outcome;
        std::string reason;
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {"typed", nullptr, Outcome::sent, "", {"hello"}},
        {"the typing refused", [](Rig& r) { r.desk.keys->refuse = true; }, Outcome::offerCopy, "no-event", {}},
        {"another element focused", [](Rig& r) { r.desk.ax->field(100, "app100", "win100", "other", u""); },
         Outcome::offerCopy, "focus-element-changed", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        DeliveryDesktop::shared().typesWords = true;
        auto field = rig.target();
        if (c.afterStop) c.afterStop(rig);
        const long writes = rig.desk.board->changeCount();
        auto r = rig.deliver("hello", field);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        if (!c.reason.empty()) EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(rig.desk.keys->typed, c.typed);
        EXPECT_TRUE(rig.desk.keys->pastes.empty()) << "no paste key";
        EXPECT_EQ(rig.desk.board->changeCount(), writes) << "the clipboard is never written";
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
        DeliveryDesktop::shared().typesWords = false;
    }
}

TEST(DesktopInsertTest, TerminalsGetControlShiftV) {
    Rig rig;
    rig.desk.app(100, "org.gnome.Terminal", "Terminal", 11);
    auto r = rig.deliver("ls", rig.target());
    EXPECT_EQ(r.outcome, Outcome::sent);
    EXPECT_EQ(rig.desk.keys->pastes, std::vector<bool>{true});
    EXPECT_EQ(rig.desk.keys->keys, std::vector<desktop::PasteKey>{desktop::PasteKey::controlShiftV});
}

TEST(DesktopInsertTest, EachAppPastesTheWayItPastesKnownByDesktopIdOrWindowClass) {
    using W = DesktopInsert::PasteWay;
    struct Case {
        std::string bundle, instance, wmClass;
        W way;
    };
    const Case cases[] = {
        {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal-server", W::controlShiftV},
        {"org.kde.konsole", "konsole", "konsole", W::controlShiftV},
        {"xfce4-terminal", "xfce4-terminal", "Xfce4-terminal", W::controlShiftV},
        {"terminator", "terminator", "Terminator", W::controlShiftV},
        {"com.gexperts.Tilix", "tilix", "Tilix", W::controlShiftV},
        {"kitty", "kitty", "kitty", W::controlShiftV},
        {"Alacritty", "Alacritty", "Alacritty", W::controlShiftV},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "org.wezfurlong.wezterm", W::controlShiftV},
        {"com.apple.Terminal", "", "", W::controlShiftV},
        // whatever the desktop file is called, the window class knows the program
        {"my-distro-konsole", "konsole", "konsole", W::controlShiftV},
        {"debian-xterm", "xterm", "XTerm", W::primaryShiftInsert},
        {"xterm-with-a-new-name", "xterm", "XTerm", W::primaryShiftInsert},
        {"XTerm", "", "", W::primaryShiftInsert},
        {"rxvt-unicode", "urxvt", "URxvt", W::primaryShiftInsert},
        {"st-256color", "st-256color", "st-256color", W::primaryShiftInsert},
        {"xclock", "xclock", "XClock", W::none},
        {"firefox-esr", "Navigator", "firefox-esr", W::controlV},
        {"org.example.Editor", "", "", W::controlV},
        {"", "", "", W::controlV},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopInsert::pasteWay(c.bundle, c.instance, c.wmClass), c.way) << c.bundle << " " << c.wmClass;
}

TEST(DesktopInsertTest, AnXtermGetsThePrimarySelectionAndShiftInsertAndItsSelectionBack) {
    Rig rig;
    // xterm has no accessibility tree: nothing can read the paste back.
    rig.desk.app(300, "debian-xterm", "XTerm", 33, "XTerm");
    rig.desk.front = 300;
    desktop::ClipItem selected;
    selected.types = {{desktop::Pasteboard::textType, "what the user selected"}};
    rig.desk.primary->items = {selected};
    for (int take = 0; take < 2; ++take) {
        auto r = rig.deliver("ls -la", rig.target());
        EXPECT_EQ(r.outcome, Outcome::sent) << r.reason;
        ASSERT_GE(rig.desk.primary->writes.size(), 2u * (take + 1));
        // The second follows the first by one space, as in any field.
        EXPECT_EQ(*rig.desk.primary->writes[2 * take][0].find(desktop::Pasteboard::textType),
                  take == 0 ? "ls -la" : " ls -la");
        EXPECT_EQ(rig.desk.primary->text(), std::optional<std::string>("what the user selected"));
    }
    EXPECT_EQ(rig.desk.keys->keys,
              (std::vector<desktop::PasteKey>{desktop::PasteKey::shiftInsert, desktop::PasteKey::shiftInsert}));
    EXPECT_TRUE(rig.desk.board->writes.empty()) << "the clipboard is not used";
}

TEST(DesktopInsertTest, AnAppThatTakesNoKeyboardPasteIsOfferedTheCopyBar) {
    struct Case {
        std::string name;
        std::string bundle, wmClass;
        bool noPrimary;
    };
    const Case cases[] = {
        {"a program without text input", "xclock", "XClock", false},
        {"a primary-only terminal on a desktop without a primary selection", "debian-xterm", "XTerm", true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.desk.app(300, c.bundle, c.bundle, 33, c.wmClass);
        rig.desk.front = 300;
        if (c.noPrimary) DeliveryDesktop::shared().primary = nullptr;
        auto field = rig.target();
        // The stop already knows: the take lands on the command bar.
        std::optional<Insert::Decision> at;
        rig.insert->decision("…", field, std::nullopt, false, true,
                             [&](Insert::Decision d, std::optional<FieldTarget>) { at = d; });
        rig.loop.runAll(10);
        EXPECT_EQ(at, std::optional<Insert::Decision>(Insert::Decision::copy("no-keyboard-paste"))) << c.name;
        auto r = rig.deliver("words", field);
        EXPECT_EQ(r.outcome, Outcome::offerCopy) << c.name;
        EXPECT_EQ(r.reason, "no-keyboard-paste") << c.name;
        EXPECT_TRUE(rig.desk.keys->keys.empty()) << c.name;
        EXPECT_TRUE(rig.desk.board->writes.empty() && rig.desk.primary->writes.empty()) << c.name;
    }
}

TEST(DesktopInsertTest, OneSpaceGoesBetweenTheTextBeforeTheCaretAndWordsThatWouldRunOn) {
    struct Case {
        std::optional<std::u16string> before;
        std::string words, pasted;
    };
    const Case cases[] = {
        {std::nullopt, "He might", "He might"},  // unreadable
        {u"", "He might", "He might"},           // the start of the field
        {u"those.", "He might", " He might"},
        {u"word", "and", " and"},
        {u"42", "apples", " apples"},
        {u"end)", "then", " then"},
        {u"[1]", "see", " see"},
        {u"yes”", "and", " and"},
        {u"ok?!", "2 more", " 2 more"},
        {u"café", "über", " über"},
        {u"said \"yes\"", "and", " and"},  // a straight quote after a word closes
        {u"Dear ", "John", "John"},
        {u"tab\t", "x", "x"},
        {u"line\n", "Next", "Next"},
        {u"(", "aside", "aside"},
        {u"“", "quoted", "quoted"},
        {u"say \"", "hi", "hi"},  // a straight quote after white space opens
        {u"\"", "hi", "hi"},
        {u"x-", "ray", "ray"},
        {u"those.", ", and", ", and"},  // the words begin with punctuation
        {u"those.", "\"Quoted\"", "\"Quoted\""},
        {u"those.", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopInsert::joined(c.before, c.words), c.pasted)
            << (c.before ? text::toUtf8(*c.before) : std::string("<unreadable>")) << " + " << c.words;
    }
}

TEST(DesktopInsertTest, TwoTakesIntoOneFieldDoNotRunTogether) {
    struct Case {
        std::u16string value;
        int caret;
        bool secure;
        std::string pasted;
    };
    const Case cases[] = {
        {u"the oldest those.", 17, false, " He might"},
        {u"the oldest those.", 0, false, "He might "},    // caret at the start, a word after it
        {u"the oldest (", 12, false, "he might"},         // after an opening bracket, inside the sentence
        {u"Dear one.Then", 9, false, " He might "},       // the caret mid-text: both sides count
        {u"We saw it. Then", 11, false, "He might "},     // a new sentence, the next one after it
        {u"it was frightening. He", 18, false, " he might"},  // mid-sentence before a mark already there
        {u"hunter2", 7, true, "He might"},                // a password field is never read
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.desk.ax->field(100, "app100", "win100", "field100", c.value, c.secure);
        rig.desk.ax->set("field100", "AXSelectedTextRange", desktop::AxValue::ofRange({c.caret, 0}));
        auto r = rig.deliver("He might", rig.target());
        if (c.secure) {
            EXPECT_EQ(r.reason, "secure");
            continue;
        }
        EXPECT_EQ(r.outcome, Outcome::sent) << r.reason;
        ASSERT_FALSE(rig.desk.board->writes.empty());
        EXPECT_EQ(*rig.desk.board->writes[0][0].find(desktop::Pasteboard::textType), c.pasted)
            << text::toUtf8(c.value) << " @" << c.caret;
    }
}

// A busy app reads the clipboard late: the words stay there until it has,
// and the person's clipboard comes back after. Where nobody reads them the
// take keeps its words at the copy bar; where the clipboard cannot say who
// has read it, the words stay their half second as before.
TEST(DesktopInsertTest, TheWordsStayOnTheClipboardUntilTheAppHasReadThem) {
    struct Case {
        const char* what;
        bool tells;
        std::optional<double> readAfter;
        Outcome outcome;
        std::string reason;
    };
    const Case cases[] = {
        {"read at once", true, 0.1, Outcome::sent, "paste-sent"},
        {"read late", true, 1.6, Outcome::sent, "paste-sent"},
        {"never read", true, std::nullopt, Outcome::offerCopy, "not-read"},
        {"cannot tell", false, std::nullopt, Outcome::sent, "paste-sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto& board = *rig.desk.board;
        if (c.tells) board.reads = 7;  // a clipboard manager read earlier words
        std::optional<std::string> got;
        rig.desk.keys->onPaste = [&] {
            if (c.readAfter) Queue::main().after(*c.readAfter, [&] { got = board.readByApp(); });
        };
        auto r = rig.deliver("Go forward.", rig.target());
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        EXPECT_EQ(r.reason, c.reason);
        if (c.readAfter) {
            EXPECT_EQ(got.value_or("<unread>"), "go forward.");
        }
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    }
}

// A terminal is known by its window class: nothing of its accessible text is
// read (Konsole reports its caret after the buffer's trailing blank lines),
// and a take after one pasted there follows it with one space.
TEST(DesktopInsertTest, TakesIntoATerminalAreReadFromNothingAndJoinedByOneSpace) {
    Rig rig;
    rig.desk.app(300, "org.kde.konsole", "Konsole", 33, "konsole");
    rig.desk.ax->field(300, "app300", "win300", "term300", u"$ echo ten meters.\n\n\n\n");
    rig.desk.front = 300;
    rig.desk.ax->readsOf.clear();
    auto first = rig.target();
    EXPECT_TRUE(first.live && first.live->terminal);
    EXPECT_EQ(rig.deliver("We go forward ten meters.", first).outcome, Outcome::sent);
    auto second = rig.target();
    EXPECT_EQ(rig.deliver("He might.", second).outcome, Outcome::sent);
    ASSERT_EQ(rig.desk.board->writes.size(), 4u);  // each take's words, then the clipboard put back
    EXPECT_EQ(*rig.desk.board->writes[0][0].find(desktop::Pasteboard::textType), "We go forward ten meters.");
    EXPECT_EQ(*rig.desk.board->writes[2][0].find(desktop::Pasteboard::textType), " He might.");
    EXPECT_EQ(rig.desk.keys->pastes.size(), 2u);
    for (const char* id : {"app300", "win300", "term300"}) EXPECT_EQ(rig.desk.ax->readsOf[id], 0) << id;

    // Another window of the same terminal has had nothing pasted into it.
    rig.desk.app(300, "org.kde.konsole", "Konsole", 34, "konsole");
    EXPECT_EQ(rig.deliver("Then stop.", rig.target()).outcome, Outcome::sent);
    ASSERT_EQ(rig.desk.board->writes.size(), 6u);
    EXPECT_EQ(*rig.desk.board->writes[4][0].find(desktop::Pasteboard::textType), "Then stop.");
}

// A field whose caret did not answer in time: a take after one pasted into
// the same element follows it by one space; into another element, as it is.
TEST(DesktopInsertTest, AFieldThatCannotBeReadFollowsTheLastTakePastedIntoIt) {
    Rig rig;
    rig.desk.ax->fail("field100", "AXSelectedTextRange", desktop::ax::cannotComplete);
    EXPECT_EQ(rig.deliver("Go forward.", rig.target()).outcome, Outcome::sent);
    EXPECT_EQ(rig.deliver("Then stop.", rig.target()).outcome, Outcome::sent);
    rig.desk.ax->field(100, "app100", "win100", "other100", u"");
    rig.desk.ax->fail("other100", "AXSelectedTextRange", desktop::ax::cannotComplete);
    EXPECT_EQ(rig.deliver("Elsewhere.", rig.target()).outcome, Outcome::sent);
    ASSERT_EQ(rig.desk.board->writes.size(), 6u);
    EXPECT_EQ(*rig.desk.board->writes[0][0].find(desktop::Pasteboard::textType), "Go forward.");
    EXPECT_EQ(*rig.desk.board->writes[2][0].find(desktop::Pasteboard::textType), " Then stop.");
    EXPECT_EQ(*rig.desk.board->writes[4][0].find(desktop::Pasteboard::textType), "Elsewhere.");
}

TEST(DesktopInsertTest, AClipboardOwnerThatNeverAnswersCostsTheSaveItsDeadlineAndSaysSo) {
    Rig rig;
    rig.desk.board->late = true;
    auto r = rig.deliver("hello", rig.target());
    EXPECT_EQ(r.outcome, Outcome::offerCopy);
    EXPECT_EQ(r.reason, "pasteboard-unsnapshotable");
    EXPECT_TRUE(rig.desk.board->writes.empty());
    EXPECT_TRUE(rig.desk.keys->keys.empty());
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log").find("clipboard save ran out of time, 2 type(s) not read"),
              std::string::npos);
}

// A paste key the desktop refused (its remote-desktop session gone) is no
// paste: the take ends at its copy bar, the clipboard is put back, and the
// log says why.
TEST(DesktopInsertTest, ARefusedPasteKeyEndsAtTheCopyBarAndTheLogSaysWhy) {
    Rig rig;
    rig.desk.keys->refuse = true;
    rig.desk.keys->refusal = "the desktop refused the paste keys (Invalid session)";
    auto r = rig.deliver("hello", rig.target());
    EXPECT_EQ(r.outcome, Outcome::offerCopy);
    EXPECT_EQ(r.reason, "no-event");
    EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    Log::flush();
    EXPECT_NE(readFile(Paths::logs() / "Lumra.log")
                  .find("the paste key was not made: the desktop refused the paste keys (Invalid session)"),
              std::string::npos);
}

TEST(DesktopInsertTest, ClosingLetsThePasteUnderWayPutTheClipboardBackAndEndsTheRest) {
    Rig rig;
    auto field = rig.target();
    std::vector<std::pair<Outcome, std::string>> results;
    for (int i = 0; i < 3; ++i)
        rig.insert->deliver("take " + std::to_string(i), field, std::nullopt, {}, 0.5, true, nullptr,
                            [&](Outcome o, std::string why) { results.emplace_back(o, why); });
    bool closed = false;
    std::optional<bool> copied;
    // The app quits while the first paste waits for the field to read the clipboard.
    rig.desk.keys->onPaste = [&] {
        rig.insert->close([&] { closed = true; });
        rig.insert->copyTranscript("after the quit", std::nullopt, [&](bool ok) { copied = ok; });
    };
    rig.loop.runAll(30);
    EXPECT_TRUE(closed);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], std::make_pair(Outcome::sent, std::string("paste-sent")));
    for (int i : {1, 2}) EXPECT_EQ(results[i], std::make_pair(Outcome::offerCopy, std::string("closing"))) << i;
    EXPECT_EQ(rig.desk.keys->keys.size(), 1u);
    EXPECT_EQ(rig.clipboardText(), "the user's clipboard") << "put back before the end";
    EXPECT_EQ(copied, std::optional<bool>(false));
    EXPECT_EQ(rig.desk.board->writes.size(), 2u) << "the words and the restore, nothing after";
}

TEST(DesktopInsertTest, MarksFollowAsImagesWhileTheFieldStays) {
    Rig rig;
    TempDir marks;
    writeFile(marks / "m1.png", "\x89PNG one");
    writeFile(marks / "m3.png", "\x89PNG three");
    auto r = rig.deliver("look here", rig.target(), {marks / "m1.png", marks / "missing.png", marks / "m3.png"});
    EXPECT_EQ(r.outcome, Outcome::sent);
    // Words, two images (the missing one skipped), then the restore.
    ASSERT_EQ(rig.desk.keys->pastes.size(), 3u);
    std::vector<std::string> pngs;
    for (const auto& w : rig.desk.board->writes)
        if (!w.empty() && w[0].find(desktop::Pasteboard::pngType)) pngs.push_back(*w[0].find(desktop::Pasteboard::pngType));
    EXPECT_EQ(pngs, (std::vector<std::string>{"\x89PNG one", "\x89PNG three"}));
    EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
}

// Each picture stays on the clipboard until the app has read it, as the
// words do: a busy app that reads late still gets every mark in its order,
// and a mark it never takes ends the marks there, the rest kept in the
// capture, never the next one's bytes or the person's clipboard in its place.
TEST(DesktopInsertTest, EachMarkStaysOnTheClipboardUntilTheAppHasReadIt) {
    struct Case {
        const char* what;
        bool tells;
        double readAfter;
        int neverRead;  // the paste (0 the words) the app does not read, -1 none
        std::vector<std::string> read;
        std::size_t pastes;
    };
    const Case cases[] = {
        {"read at once", true, 0.1, -1, {"go", "\x89PNG one", "\x89PNG two", "\x89PNG three"}, 4},
        {"read late", true, 1.2, -1, {"go", "\x89PNG one", "\x89PNG two", "\x89PNG three"}, 4},
        {"second mark never read", true, 0.1, 2, {"go", "\x89PNG one"}, 3},
        {"cannot tell", false, 0.1, -1, {"go", "\x89PNG one", "\x89PNG two", "\x89PNG three"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto& board = *rig.desk.board;
        if (c.tells) board.reads = 0;
        TempDir marks;
        writeFile(marks / "m1.png", "\x89PNG one");
        writeFile(marks / "m2.png", "\x89PNG two");
        writeFile(marks / "m3.png", "\x89PNG three");
        std::vector<std::string> got;
        int paste = 0;
        rig.desk.keys->onPaste = [&] {
            if (paste++ == c.neverRead) return;
            Queue::main().after(c.readAfter, [&] {
                if (board.items.empty()) return;
                const auto& item = board.items.front();
                const std::string* bytes = item.find(desktop::Pasteboard::pngType);
                if (!bytes) bytes = item.find(desktop::Pasteboard::textType);
                got.push_back(bytes ? *bytes : "<none>");
                if (board.reads) ++*board.reads;
            });
        };
        auto r = rig.deliver("go", rig.target(), {marks / "m1.png", marks / "m2.png", marks / "m3.png"});
        rig.loop.runAll(10);
        EXPECT_EQ(r.outcome, Outcome::sent) << r.reason;
        EXPECT_EQ(rig.desk.keys->pastes.size(), c.pastes);
        if (c.tells) EXPECT_EQ(got, c.read);
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    }
}

// Some apps ask which types the clipboard holds each time it changes, and
// a paste key that comes while that question is out pastes nothing (GTK 3
// hands the paste the answer to the question). Each key, the words' and each
// mark's, waits until the app with the focus has asked, at most listLimit.
TEST(DesktopInsertTest, AnAppThatAsksWhatTheClipboardHoldsGetsEachPasteKeyOnceItHasAsked) {
    struct Case {
        const char* what;
        bool asks;
        std::optional<double> askAfter;  // after each write; none: never
        std::vector<std::string> read;
        const char* line;
    };
    const Case cases[] = {
        {"asks at once", true, 0.0, {"go", "\x89PNG one"}, nullptr},
        {"asks late", true, 0.2, {"go", "\x89PNG one"}, "the app asked what the clipboard holds after"},
        {"never asks", true, std::nullopt, {"go", "\x89PNG one"}, "did not ask what the clipboard holds in 500ms"},
        {"is no app that asks", false, std::nullopt, {"go", "\x89PNG one"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        Log::flush();
        const std::size_t logFrom = readFile(Paths::logs() / "Lumra.log").size();
        auto& board = *rig.desk.board;
        board.reads = 0;
        long askedAfter = -1;  // the write the app last asked after
        if (c.asks) board.listed = [&] { return askedAfter == board.count; };
        board.afterWrite = [&] {
            if (!c.askAfter) return;
            const long write = board.count;
            Queue::main().after(*c.askAfter, [&, write] { askedAfter = write; });
        };
        std::vector<std::string> got;
        rig.desk.keys->onPaste = [&] {
            if (c.askAfter && askedAfter != board.count) return;  // its question is still out
            Queue::main().after(0.05, [&] {
                const auto& item = board.items.front();
                const std::string* bytes = item.find(desktop::Pasteboard::pngType);
                if (!bytes) bytes = item.find(desktop::Pasteboard::textType);
                got.push_back(bytes ? *bytes : "<none>");
                ++*board.reads;
            });
        };
        TempDir marks;
        writeFile(marks / "m1.png", "\x89PNG one");
        auto r = rig.deliver("go", rig.target(), {marks / "m1.png"});
        rig.loop.runAll(10);
        EXPECT_EQ(r.outcome, Outcome::sent) << r.reason;
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(board.keysSaid, 2);
        if (c.line) {
            Log::flush();
            const std::string log = readFile(Paths::logs() / "Lumra.log").substr(logFrom);
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(rig.clipboardText(), "the user's clipboard");
    }
}

TEST(DesktopInsertTest, MarksNeedAFieldKnownToTakeText) {
    Rig rig;
    rig.desk.ax->set("field100", "AXRole", AxValue::ofText(u"AXGroup"));
    rig.desk.ax->attrs["field100"].erase("AXSelectedTextRange");
    TempDir marks;
    writeFile(marks / "m1.png", "\x89PNG one");
    auto r = rig.deliver("look here", rig.target(), {marks / "m1.png"});
    EXPECT_EQ(r.outcome, Outcome::sent);
    EXPECT_EQ(rig.desk.keys->pastes.size(), 1u) << "the words only";

    std::optional<Insert::Decision> d;
    rig.insert->decision("…", rig.target(), std::nullopt, true, true,
                         [&](Insert::Decision x, std::optional<FieldTarget>) { d = x; });
    rig.loop.runAll(10);
    EXPECT_EQ(d, Insert::Decision::copy("ink-no-text-field"));
}

// A toolkit that takes a key grab for its window losing the focus moves the
// focus off the field and back at the stop key: the stop's read caught the
// window's panel, the decision's read the field again.
TEST(DesktopInsertTest, AFocusThatLeftTheFieldForAMomentAtTheStopIsNotAMovedField) {
    struct Case {
        const char* name;
        std::string atStop, now;
        Insert::Decision decision;
    };
    const Case cases[] = {
        {"the panel at the stop, the field again", "panel100", "field100", Insert::Decision::paste()},
        // The stop's text field stands for the decision; the paste's own
        // check finds the move (below).
        {"a field at the stop, another field now", "field100", "other100", Insert::Decision::paste()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& ax = *rig.desk.ax;
        ax.pids["panel100"] = ax.pids["other100"] = 100;
        ax.set("panel100", "AXRole", AxValue::ofText(u"AXGroup"));
        ax.set("other100", "AXRole", AxValue::ofText(u"AXTextField"));
        auto focus = [&](const std::string& id) {
            ax.focus = id;
            ax.set("app100", "AXFocusedUIElement", AxValue::ofElement(ax.el(id)));
        };
        focus(c.atStop);
        auto atStop = rig.target();
        focus(c.now);
        std::optional<Insert::Decision> d;
        rig.insert->decision("…", atStop, std::nullopt, false, true,
                             [&](Insert::Decision x, std::optional<FieldTarget>) { d = x; });
        rig.loop.runAll(10);
        EXPECT_EQ(d, c.decision);
        if (c.atStop == "field100") {
            auto r = rig.deliver("hello", atStop);
            EXPECT_EQ(r.reason, "focus-element-changed");
        }
    }
}

TEST(DesktopInsertTest, HeldStartKeysTimeOutThePaste) {
    Rig rig;
    Defaults::standard().set("holdKey", "option");
    rig.desk.keys->down = desktop::modifier::option;
    auto r = rig.deliver("hello", rig.target());
    EXPECT_EQ(r.outcome, Outcome::offerCopy);
    EXPECT_EQ(r.reason, "modifiers-timeout");
    EXPECT_TRUE(rig.desk.board->writes.empty());
}

// Where the desktop's own shortcut runs `lumra dictate` (GNOME), whose keys
// this app cannot see, the paste key waits until the shortcut's command is
// desktopShortcutSettle old; a take whose words came later, or that no
// command stopped, pastes at once.
TEST(DesktopInsertTest, APasteWaitsOnlyForTheDesktopShortcutThatJustStoppedTheTake) {
    struct Case {
        const char* name;
        bool shortcut;                   // the desktop binds `lumra dictate`
        std::optional<double> commandAgo;  // its last command, before the words were ready
        double wait;                     // the paste key after the words were ready
    };
    const double settle = DesktopInsert::desktopShortcutSettle;
    const Case cases[] = {
        {"stopped by the shortcut", true, 0.05, settle - 0.05},
        {"stopped by the shortcut, words ready late", true, settle + 0.3, 0},
        {"started by the shortcut, stopped another way", true, 5.0, 0},
        {"no command yet", true, std::nullopt, 0},
        {"no desktop shortcut", false, 0.05, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto field = rig.target();
        std::optional<double> command;
        auto& desk = DeliveryDesktop::shared();
        desk.commandKeys = [&c] { return c.shortcut ? desktop::modifier::command | desktop::modifier::option : 0; };
        desk.commandAt = [&command] { return command; };
        std::optional<double> pastedAt;
        rig.desk.keys->onPaste = [&] { pastedAt = rig.loop.now(); };
        rig.loop.advance(0.1);  // the field's read is no longer fresh
        const double ready = rig.loop.now();
        if (c.commandAgo) command = ready - *c.commandAgo;
        std::optional<Outcome> outcome;
        rig.insert->deliver("hello", field, std::nullopt, {}, 0.5, true, [] {},
                            [&](Outcome o, std::string) { outcome = o; });
        rig.loop.runAll(30);
        EXPECT_EQ(outcome, Outcome::sent) << c.name;
        ASSERT_TRUE(pastedAt) << c.name;
        EXPECT_NEAR(*pastedAt - ready, c.wait, 0.03) << c.name;
    }
}

TEST(DesktopInsertTest, CopiesSayWhetherTheyTook) {
    Rig rig;
    std::optional<bool> ok;
    rig.insert->copyTranscript("copied words", std::nullopt, [&](bool b) { ok = b; });
    rig.loop.runAll(5);
    EXPECT_EQ(ok, std::optional<bool>(true));
    EXPECT_EQ(rig.clipboardText(), "copied words");
    rig.desk.board->refuseWrites = true;
    rig.insert->copyTranscript("more", std::nullopt, [&](bool b) { ok = b; });
    rig.loop.runAll(5);
    EXPECT_EQ(ok, std::optional<bool>(false));
}

TEST(FocusedFieldTest, SnapshotMissesAndTheWake) {
    Rig rig;
    rig.desk.ax->on = false;
    EXPECT_EQ(FocusedField::snapshot().miss, "untrusted");
    rig.desk.ax->on = true;
    rig.desk.front = -1;
    EXPECT_EQ(FocusedField::snapshot().miss, "no-frontmost");
    rig.desk.app(DeliveryDesktop::shared().ownPid, "lumra", "Lumra", 33);
    rig.desk.front = DeliveryDesktop::shared().ownPid;
    EXPECT_EQ(FocusedField::snapshot().miss, "self");

    rig.desk.front = 100;
    EXPECT_TRUE(FocusedField::wakeSettled(100, rig.loop.now())) << "never asked";
    auto snap = FocusedField::snapshot();
    ASSERT_TRUE(snap.ready());
    rig.loop.runUntilIdle();
    FocusedField::snapshot();
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.desk.ax->manual, std::vector<std::string>{"app100"}) << "two snapshots wake once";
    EXPECT_FALSE(FocusedField::wakeSettled(100, rig.loop.now()));
    EXPECT_DOUBLE_EQ(FocusedField::settleLeft(100, rig.loop.now() + 1), 2.0);
    EXPECT_TRUE(FocusedField::wakeSettled(100, rig.loop.now() + 3));

    // An app that did not answer is asked again at the next snapshot.
    rig.desk.ax->manualAnswer = desktop::ax::cannotComplete;
    rig.desk.front = 200;
    rig.desk.ax->field(200, "app200", "win200", "field200", u"");
    FocusedField::snapshot();
    rig.loop.runUntilIdle();
    FocusedField::snapshot();
    rig.loop.runUntilIdle();
    EXPECT_EQ(std::count(rig.desk.ax->manual.begin(), rig.desk.ax->manual.end(), "app200"), 2);
    EXPECT_FALSE(FocusedField::wakeSettled(200, rig.loop.now() + 10));
    EXPECT_EQ(FocusedField::settleLeft(200, rig.loop.now() + 10), 0);
}

// The stop reads the text around the caret of a busy app: once one read
// waits out its limit, nothing more is asked of the field (each would wait
// out its own in turn), and what was read stands.
TEST(FocusedFieldTest, AFieldThatLeftOneReadUnansweredAtTheStopIsAskedNothingMore) {
    struct Case {
        const char* slow;
        std::optional<std::u16string> before;
    };
    const Case cases[] = {
        {"AXValue", std::nullopt},                // the text before the caret (through its range)
        {"AXNumberOfCharacters", u"Dear "},        // the field's length, after the text before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slow);
        Rig rig;
        Defaults::standard().set("pasteReadback", true);  // the length is read for the watch too
        auto& ax = *rig.desk.ax;
        ax.slow = {c.slow};
        ax.asked.clear();
        auto snap = FocusedField::snapshot();
        ASSERT_TRUE(snap.ready()) << snap.miss;
        EXPECT_EQ(snap.field->live->beforeCaret, c.before);
        EXPECT_FALSE(snap.field->live->afterCaret);
        EXPECT_EQ(std::count(ax.asked.begin(), ax.asked.end(), std::string("field100.") + c.slow), 1);
    }
}

// The field read while the take is under way stands at its stop for the
// focus, window and role while the focus stays on it; a moved focus, another
// window or a take that ended has it read again. The text around the caret
// is read at the stop in every case, within one limit in all.
TEST(FocusedFieldTest, TheFieldReadAheadStandsAtTheStopWhileTheFocusStays) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> meanwhile;
        bool ahead;
        std::string element, role;
        bool focusEvents = false;  // the focus events name the focused element
        // The field's role (or subrole) goes unanswered for the first tries ahead.
        int roleUnansweredTries = 0;
        const char* unanswered = "AXRole";
    };
    auto moveFocus = [](Rig& rig) {
        auto& ax = *rig.desk.ax;
        ax.focus = "other100";
        ax.set("app100", "AXFocusedUIElement", AxValue::ofElement(ax.el("other100")));
    };
    const Case cases[] = {
        {"the focus stayed", [](Rig&) {}, true, "field100", "AXTextField"},
        {"the focus stayed, as its events say", [](Rig&) {}, true, "field100", "AXTextField", true},
        {"the focus moved, as its events say", moveFocus, false, "other100", "AXTextArea", true},
        {"the focus moved to another field", moveFocus, false, "other100", "AXTextArea"},
        {"another window of the app in front", [](Rig& rig) { rig.desk.app(100, "org.example.Editor", "Editor", 12); },
         false, "field100", "AXTextField"},
        {"the take ended", [](Rig&) { FocusedField::forgetAhead(); }, false, "field100", "AXTextField"},
        {"a busy app answered the role at its second try", [](Rig&) {}, true, "field100", "AXTextField", false, 1},
        {"a busy app never answered the role ahead", [](Rig&) {}, false, "field100", "AXTextField", false,
         FocusedField::aheadTries},
        {"a busy app never answered whether the field is secret", [](Rig&) {}, false, "field100", "AXTextField",
         false, FocusedField::aheadTries, "AXSubrole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& ax = *rig.desk.ax;
        ax.pids["other100"] = 100;
        ax.set("other100", "AXRole", AxValue::ofText(u"AXTextArea"));
        ax.text("other100", u"Other");
        ax.set("other100", "AXSelectedTextRange", AxValue::ofRange({5, 0}));
        ax.focusEvents = c.focusEvents;
        AppWakeWatch wake;
        wake.start();
        if (c.roleUnansweredTries > 0) {
            ax.slow = {c.unanswered};
            // The first try only, or every one.
            if (c.roleUnansweredTries < FocusedField::aheadTries) rig.loop.runUntilIdle();
            else rig.loop.runAll(10);
            ax.slow.clear();
        }
        rig.loop.runAll(10);
        c.meanwhile(rig);
        ax.asked.clear();
        auto snap = FocusedField::snapshot();
        wake.stop();
        ASSERT_TRUE(snap.ready()) << snap.miss;
        EXPECT_TRUE(sameElement(snap.field->live->element, ax.el(c.element)));
        EXPECT_EQ(snap.field->role, c.role);
        auto askedOf = [&](const std::string& what) { return std::count(ax.asked.begin(), ax.asked.end(), what); };
        EXPECT_EQ(askedOf(c.element + ".AXRole"), c.ahead ? 0 : 1);
        EXPECT_EQ(askedOf("app100.AXFocusedWindow"), c.ahead ? 0 : 1);
        if (c.ahead && c.focusEvents) EXPECT_EQ(askedOf("system.AXFocusedUIElement"), 0) << "no read waited for";
        EXPECT_EQ(askedOf(c.element + ".AXSelectedTextRange"), 1) << "the caret is read at the stop";
        EXPECT_EQ(snap.field->live->beforeCaret, std::u16string(c.element == "field100" ? u"Dear " : u"Other"));
        Log::flush();
        const std::string log = readFile(Paths::logs() / "Lumra.log");
        const std::string focusLine = log.substr(log.rfind("dictation: focus "));
        EXPECT_EQ(focusLine.substr(0, focusLine.find('\n')).ends_with(" (read ahead)"), c.ahead) << focusLine;
    }
}

// The text around the caret read ahead stands where the stop's read of it
// is late, unless a paste of ours went out since shortly before it was read
// (the field may not have shown it yet): then the field is unreadable.
TEST(FocusedFieldTest, TheTextReadAheadStandsForALateOneUnlessAPasteWentOutSince) {
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "a paste went out" : "no paste since");
        Rig rig;
        auto& ax = *rig.desk.ax;
        if (pasted) FocusedField::pasteWentOut();
        AppWakeWatch wake;
        wake.start();
        rig.loop.runAll(10);
        ax.slow = {"AXSelectedTextRange"};
        auto snap = FocusedField::snapshot();
        wake.stop();
        ASSERT_TRUE(snap.ready()) << snap.miss;
        EXPECT_EQ(snap.field->live->beforeCaret,
                  pasted ? std::nullopt : std::optional<std::u16string>(u"Dear "));
    }
}

// A field that answers its text late counts as unreadable at the stop once
// the reads' one limit is spent: the stop waits no longer than that for it.
TEST(FocusedFieldTest, TheTextAroundTheCaretHasOneLimitInAll) {
    for (const char* slow : {"AXSelectedTextRange", "AXValue"}) {
        SCOPED_TRACE(slow);
        Rig rig;
        auto& ax = *rig.desk.ax;
        ax.slow = {slow};
        const double before = rig.loop.now();
        auto around = FocusedField::aroundCaret(ax.el("field100"));
        EXPECT_TRUE(around.busy);
        EXPECT_FALSE(around.before);
        EXPECT_LE(rig.loop.now() - before, FocusedField::caretLimit + 1e-9);
    }
}

TEST(FocusedFieldTest, BrowserHostFromTheWebAreaOrTheWindowDocument) {
    Rig rig;
    rig.desk.app(100, "firefox-esr", "Firefox", 11);
    auto& ax = *rig.desk.ax;
    ax.set("field100", "AXParent", AxValue::ofElement(ax.el("web")));
    ax.set("web", "AXRole", AxValue::ofText(u"AXWebArea"));
    ax.set("web", "AXURL", AxValue::ofUrl(u"https://WWW.Mail.Example.com/inbox?x=1"));
    ax.set("web", "AXParent", AxValue::ofElement(ax.el("win100")));
    auto app = FocusedField::focusedIn(100);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->host, std::optional<std::string>("mail.example.com"));
    ax.fail("web", "AXURL", desktop::ax::noValue);
    ax.set("win100", "AXDocument", AxValue::ofText(u"https://docs.example.org/d/1"));
    EXPECT_EQ(FocusedField::focusedIn(100)->host, std::optional<std::string>("docs.example.org"));
    ax.fail("web", "AXURL", desktop::ax::cannotComplete);
    EXPECT_EQ(FocusedField::focusedIn(100)->host, std::nullopt) << "an app that does not answer gives no host";
    // A page whose address has no host (a local file) has none: the window's
    // documents are not searched (a walk of its whole tree).
    ax.set("web", "AXURL", AxValue::ofUrl(u"file:///home/me/notes.html"));
    ax.asked.clear();
    EXPECT_EQ(FocusedField::focusedIn(100)->host, std::nullopt);
    EXPECT_EQ(std::count(ax.asked.begin(), ax.asked.end(), "win100.AXDocument"), 0);
}

TEST(PasteWatchTest, LooseFormsWindowsAndTheReadBackLine) {
    EXPECT_EQ(PasteWatch::loose(u"  Don\u2019t\t st\u200Bop\n"), u"Don't stop");
    EXPECT_EQ(PasteWatch::found(u" \u200B ", u"text"), "no");
    EXPECT_EQ(PasteWatch::found(u"a  b", u"xx a b"), "loose");
    EXPECT_EQ(PasteWatch::ends(u"say \u201Chi\u201D", u"\"hi\""), "loose");
    EXPECT_EQ(PasteWatch::window(50, 10), (desktop::AxRange{0, 50}));
    EXPECT_EQ(PasteWatch::window(200, 10), (desktop::AxRange{116, 84}));
    EXPECT_EQ(PasteWatch::window(0, 10), std::nullopt);

    Rig rig;
    rig.desk.front = -1;
    EXPECT_EQ(PasteWatch::read(FieldTarget{}, u"hello", 2).substr(0, 38), "bundle=none delivered=5 marks=2 ms=0");
    rig.desk.front = 100;
    Defaults::standard().set("pasteReadback", true);
    const auto field = rig.target();  // "Dear "
    rig.desk.ax->text("field100", u"Dear hello");
    rig.desk.ax->set("field100", "AXSelectedTextRange", AxValue::ofRange({10, 0}));
    const std::string line = PasteWatch::read(field, u"hello", 0);
    EXPECT_EQ(line,
              "bundle=org.example.Editor role=AXTextField same=yes via=self value=10 found=exact caret=10 "
              "before-caret=exact range-string=yes range-same=yes range-before-caret=exact chars=10 grew=5 "
              "delivered=5 marks=0 ms=0");
    EXPECT_EQ(line.find("Dear"), std::string::npos) << "no field text in the log";
    // The words were there before the paste: it is not confirmed.
    const std::string again = PasteWatch::read(rig.target(), u"hello", 0);
    EXPECT_NE(again.find("found=unconfirmed"), std::string::npos) << again;
    EXPECT_NE(again.find("chars=10 grew=0"), std::string::npos) << again;
}

// Words joined to a sentence go in changed (no capital, no full stop before a
// word): the watch follows what went in, so a paste nobody touched is no edit.
TEST(PasteWatchTest, AJoinedPasteNobodyTouchedIsNoCorrection) {
    Rig rig;
    Defaults::standard().set("learnFromCorrections", true);
    rig.desk.ax->text("field100", u"We should ");
    rig.desk.ax->set("field100", "AXSelectedTextRange", AxValue::ofRange({10, 0}));
    auto field = rig.target();
    rig.desk.keys->onPaste = [&] { rig.desk.ax->text("field100", u"We should go forward now."); };
    ASSERT_EQ(rig.deliver("Go forward now.", field).outcome, Outcome::sent);
    EXPECT_EQ(*rig.desk.board->writes[0][0].find(desktop::Pasteboard::textType), "go forward now.");
    rig.loop.advance(3);
    PasteWatch::willPaste();
    rig.loop.runUntilIdle();
    const std::string line = firstWatchVerdict();
    ASSERT_FALSE(line.empty()) << readFile(Paths::logs() / "Lumra.log");
    EXPECT_EQ(line.find("casing"), std::string::npos) << line;
    EXPECT_EQ(line.find("gone"), std::string::npos) << line;
}

// The watch's verdict on what became of the paste itself, whatever stands
// around it: untouched, one word corrected where the same words stand before
// it and text was typed at the field's start in the same moment, replaced
// whole, deleted.
TEST(PasteWatchTest, TheVerdictIsOnWhatBecameOfThePasteItself) {
    struct Case {
        const char* what;
        std::u16string before, after;  // the field around the caret at the stop
        std::u16string edited;         // the field after the person's edit
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {"untouched", u"Dear ", u" and thanks", u"Dear ask kupa to come now and thanks",
         "ended (a new paste), the paste is as it was"},
        {"one word corrected", u"ask kupa to come now. Dear ", u"",
         u"Hi. ask kupa to come now. Dear ask Kuper to come now", "ended (a new paste), learned 1"},
        {"replaced whole", u"Dear ", u" and thanks", u"Dear call me on Monday and thanks", "ended (the paste is gone)"},
        {"deleted", u"Dear ", u" and thanks", u"Dear  and thanks", "ended (the paste is gone)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        Defaults::standard().set("learnFromCorrections", true);
        const int caret = static_cast<int>(c.before.size());
        rig.desk.ax->text("field100", c.before + c.after);
        rig.desk.ax->set("field100", "AXSelectedTextRange", AxValue::ofRange({caret, 0}));
        auto field = rig.target();
        const std::u16string words = u"ask kupa to come now";
        rig.desk.keys->onPaste = [&] {
            rig.desk.ax->text("field100", c.before + words + c.after);
            rig.desk.ax->set("field100", "AXSelectedTextRange",
                             AxValue::ofRange({caret + static_cast<int>(words.size()), 0}));
        };
        ASSERT_EQ(rig.deliver("ask kupa to come now", field).outcome, Outcome::sent);
        rig.loop.advance(1.5);  // found at 0.5 s
        rig.desk.ax->text("field100", c.edited);
        rig.loop.advance(2);
        PasteWatch::willPaste();
        rig.loop.runUntilIdle();
        const std::string line = firstWatchVerdict();
        EXPECT_NE(line.find(c.verdict), std::string::npos) << line;
    }
}

TEST(PasteWatchTest, AUsersCorrectionAfterThePasteBecomesADictionaryWord) {
    Rig rig;
    Defaults::standard().set("learnFromCorrections", true);
    auto field = rig.target();
    rig.desk.ax->text("field100", u"Dear ");
    // The paste lands in the field as the app would show it.
    rig.desk.keys->onPaste = [&] { rig.desk.ax->text("field100", u"Dear ask kupa now"); };
    auto r = rig.deliver("ask kupa now", field);
    ASSERT_EQ(r.outcome, Outcome::sent);
    rig.loop.advance(1.5);  // followed from 0.5 s
    // The user corrects the word.
    rig.desk.ax->text("field100", u"Dear ask Kuper now");
    rig.loop.advance(2);
    // A newer paste ends the watch, which judges what it saw.
    PasteWatch::willPaste();
    rig.loop.runUntilIdle();
    bool added = false;
    for (const auto& w : WordList::load()) added = added || (w.word == "Kuper" && w.autoAdded == true);
    EXPECT_TRUE(added);
}

// A busy browser can fail the first read of a field, and answer its text
// empty for seconds after an edit: the paste it still holds, one word
// corrected, is followed all the same.
TEST(PasteWatchTest, AFieldThatFailsAReadOrReadsEmptyForSecondsDoesNotLoseThePaste) {
    Rig rig;
    Defaults::standard().set("learnFromCorrections", true);
    auto field = rig.target();
    rig.desk.ax->fail("field100", "AXValue", desktop::ax::cannotComplete);
    PasteWatch::pasted("ask kupa now", field, 0, true);
    rig.loop.advance(1);  // the read at 0.5 s fails
    rig.desk.ax->text("field100", u"Dear ask kupa now");
    rig.loop.advance(1);  // found at 1.5 s
    rig.desk.ax->text("field100", u"");
    rig.loop.advance(3);  // the reads at 2.5, 3.5 and 4.5 s see nothing
    rig.desk.ax->text("field100", u"Dear ask Kuper now");
    rig.loop.advance(2);
    PasteWatch::willPaste();
    rig.loop.runUntilIdle();
    const std::string line = firstWatchVerdict();
    ASSERT_FALSE(line.empty()) << readFile(Paths::logs() / "Lumra.log");
    EXPECT_EQ(line.find("gone"), std::string::npos) << line;
    bool added = false;
    for (const auto& w : WordList::load()) added = added || w.word == "Kuper";
    EXPECT_TRUE(added) << line;
}

TEST(PasteWatchTest, PasswordFieldsAreNeverFollowed) {
    Rig rig;
    Defaults::standard().set("learnFromCorrections", true);
    rig.desk.ax->field(100, "app100", "win100", "pw", u"", true);
    auto field = rig.target();
    ASSERT_TRUE(field.live && field.live->isSecure);
    PasteWatch::pasted("secret words", field, 0, true);
    rig.loop.runAll(70);
    EXPECT_TRUE(WordList::load().empty());
}

}  // namespace
}  // namespace lumra::testing
