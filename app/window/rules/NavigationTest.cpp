#include "app/window/rules/Navigation.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using Top = WindowPage::Top;
using Nav = Navigation;

WindowPage captures() { return WindowPage::top(Top::captures); }

TEST(WindowPage, EqualityTitlesAndTops) {
    EXPECT_EQ(WindowPage::capture("/l/a.lumra"), WindowPage::capture("/l/a.lumra"));
    EXPECT_FALSE(WindowPage::capture("/l/a.lumra") == WindowPage::capture("/l/b.lumra"));
    EXPECT_FALSE(WindowPage::settings(SettingsSection::voice) == WindowPage::settings(SettingsSection::about));
    EXPECT_FALSE(WindowPage::top(Top::agents) == WindowPage::howItWorks());
    EXPECT_EQ(WindowPage::capture("/l/a.lumra").top(), Top::captures);
    EXPECT_EQ(WindowPage::settings(SettingsSection::voice).top(), std::nullopt);
    EXPECT_EQ(WindowPage::capture("/x").title(), "Captures");
    EXPECT_EQ(WindowPage::settings(SettingsSection::permissions).title(), "Permissions");
    EXPECT_EQ(WindowPage::howItWorks().title(), "How it works");
    EXPECT_EQ(WindowPage::top(Top::shape).title(), "Shape");
    EXPECT_EQ(SettingsSections::icon(SettingsSection::about), "rl-text-i-circle");
}

// A sequence of selections from a fresh window and what each leaves behind.
TEST(Navigation, LastTopAndLastSectionFollowTheSelections) {
    struct Case {
        WindowPage page;
        WindowPage lastTop;
        SettingsSection lastSection;
    };
    const std::vector<Case> walk = {
        {WindowPage::top(Top::dictionary), WindowPage::top(Top::dictionary), SettingsSection::general},
        {WindowPage::settings(SettingsSection::voice), WindowPage::top(Top::dictionary), SettingsSection::voice},
        {WindowPage::settings(SettingsSection::about), WindowPage::top(Top::dictionary), SettingsSection::about},
        {WindowPage::howItWorks(), WindowPage::howItWorks(), SettingsSection::about},
        {WindowPage::settings(SettingsSection::drawing), WindowPage::howItWorks(), SettingsSection::drawing},
        {WindowPage::capture("/l/a.lumra"), captures(), SettingsSection::drawing},
        {WindowPage::top(Top::agents), WindowPage::top(Top::agents), SettingsSection::drawing},
    };
    Nav::State state;
    EXPECT_EQ(state.page, captures());
    EXPECT_EQ(state.lastSection, SettingsSection::general);
    for (const auto& c : walk) {
        state = Nav::select(state, c.page, true, std::nullopt).state;
        EXPECT_EQ(state.page, c.page) << describe(c.page);
        EXPECT_EQ(state.lastTop, c.lastTop) << describe(c.page);
        EXPECT_EQ(state.lastSection, c.lastSection) << describe(c.page);
    }
}

TEST(Navigation, EffectsOfShowingEachKindOfPage) {
    Nav::State state;
    auto settings = Nav::select(state, WindowPage::settings(SettingsSection::shortcuts), true, std::nullopt).effects;
    EXPECT_FALSE(settings.settingsLeave);
    EXPECT_EQ(settings.settingsSelect, SettingsSection::shortcuts);

    auto how = Nav::select(state, WindowPage::howItWorks(), true, std::nullopt).effects;
    EXPECT_TRUE(how.settingsLeave);
    EXPECT_TRUE(how.howItWorksRebuild);

    auto agents = Nav::select(state, WindowPage::top(Top::agents), true, std::nullopt).effects;
    EXPECT_TRUE(agents.agentsRebuild);
    EXPECT_TRUE(agents.watchAgents);
    EXPECT_FALSE(agents.watchCaptures);

    auto shape = Nav::select(state, WindowPage::top(Top::shape), true, std::nullopt).effects;
    EXPECT_TRUE(shape.shapeOpened);

    // While hidden nothing watches.
    for (Top t : WindowPage::allTops) {
        auto fx = Nav::select(state, WindowPage::top(t), false, std::nullopt).effects;
        EXPECT_FALSE(fx.watchAgents || fx.watchCaptures || fx.watchDictionary);
    }
    auto list = Nav::select(state, captures(), true, std::nullopt).effects;
    EXPECT_TRUE(list.watchCaptures);
    EXPECT_FALSE(list.watchDictionary);
}

TEST(Navigation, CapturePagesAreKeptForTheSameFolderAndReplacedOrRemovedOtherwise) {
    Nav::State state;
    const std::filesystem::path a = "/l/a.lumra", b = "/l/b.lumra";
    EXPECT_EQ(Nav::select(state, WindowPage::capture(a), true, std::nullopt).effects.capture, Nav::CaptureChange::replace);
    EXPECT_EQ(Nav::select(state, WindowPage::capture(a), true, a).effects.capture, Nav::CaptureChange::keep);
    EXPECT_EQ(Nav::select(state, WindowPage::capture(b), true, a).effects.capture, Nav::CaptureChange::replace);
    EXPECT_EQ(Nav::select(state, captures(), true, a).effects.capture, Nav::CaptureChange::remove);
    EXPECT_EQ(Nav::select(state, captures(), true, std::nullopt).effects.capture, Nav::CaptureChange::none);
}

TEST(Navigation, SidebarAndHeaderLooks) {
    auto capture = Nav::looks(WindowPage::capture("/l/a.lumra"));
    EXPECT_FALSE(capture.titleShown);
    EXPECT_TRUE(capture.backShown);
    EXPECT_EQ(capture.selectedTop, Top::captures);
    auto voice = Nav::looks(WindowPage::settings(SettingsSection::voice));
    EXPECT_TRUE(voice.settingsBar);
    EXPECT_EQ(voice.selectedSection, SettingsSection::voice);
    EXPECT_EQ(voice.selectedTop, std::nullopt);
    auto how = Nav::looks(WindowPage::howItWorks());
    EXPECT_TRUE(how.howSelected);
    EXPECT_FALSE(how.settingsBar);
    EXPECT_EQ(how.selectedTop, std::nullopt);
}

TEST(Navigation, AnOpenRequestLandsOnCapturesUnlessACaptureOrTheListIsUp) {
    struct Case {
        WindowPage page;
        bool shown;
        WindowPage lands;
    } cases[] = {
        {WindowPage::top(Top::dictionary), false, captures()},
        {WindowPage::capture("/l/a.lumra"), false, captures()},
        {WindowPage::top(Top::dictionary), true, captures()},
        {WindowPage::settings(SettingsSection::voice), true, captures()},
        {WindowPage::howItWorks(), true, captures()},
        {WindowPage::capture("/l/a.lumra"), true, WindowPage::capture("/l/a.lumra")},
        {captures(), true, captures()},
    };
    for (const auto& c : cases) {
        Nav::State state;
        state.page = c.page;
        EXPECT_EQ(Nav::openPage(state, c.shown), c.lands) << describe(c.page) << " shown " << c.shown;
    }
}

TEST(Navigation, EscGoesToThePageFirst) {
    EXPECT_EQ(Nav::escTaker(WindowPage::capture("/x")), Nav::EscTaker::stepBack);
    EXPECT_EQ(Nav::escTaker(WindowPage::settings(SettingsSection::voice)), Nav::EscTaker::settings);
    EXPECT_EQ(Nav::escTaker(WindowPage::top(Top::dictionary)), Nav::EscTaker::dictionary);
    EXPECT_EQ(Nav::escTaker(captures()), Nav::EscTaker::captures);
    EXPECT_EQ(Nav::escTaker(WindowPage::top(Top::agents)), Nav::EscTaker::nobody);
    EXPECT_EQ(Nav::escTaker(WindowPage::top(Top::shape)), Nav::EscTaker::nobody);
    EXPECT_EQ(Nav::escTaker(WindowPage::howItWorks()), Nav::EscTaker::nobody);
}

TEST(Navigation, KeyMonitorRoutes) {
    const KeyStroke esc{KeyCode::escape, 0, false, ""};
    const KeyStroke shiftEsc{KeyCode::escape, KeyStroke::shift, false, ""};
    const KeyStroke letter{0, 0, false, "a"};
    const KeyStroke cmdLetter{0, KeyStroke::command, false, "a"};
    const auto dict = WindowPage::top(Top::dictionary);
    struct Case {
        KeyStroke key;
        WindowPage page;
        bool mine, settingsOwns, overlay;
        Nav::KeyRoute route;
    } cases[] = {
        {esc, captures(), false, false, false, Nav::KeyRoute::pass},  // another window's key
        {esc, captures(), true, true, false, Nav::KeyRoute::pass},    // a shortcut being recorded
        {esc, captures(), true, false, true, Nav::KeyRoute::overlay},
        {letter, captures(), true, false, true, Nav::KeyRoute::overlay},
        {esc, dict, true, false, false, Nav::KeyRoute::esc},
        {shiftEsc, dict, true, false, false, Nav::KeyRoute::pass},  // Shift-Esc does not hide
        {letter, captures(), true, false, false, Nav::KeyRoute::typeToSearch},
        {cmdLetter, captures(), true, false, false, Nav::KeyRoute::typeToSearch},  // the page refuses it
        {letter, dict, true, false, false, Nav::KeyRoute::pass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Nav::route(c.key, c.page, c.mine, c.settingsOwns, c.overlay), c.route)
            << describe(c.page) << " code " << c.key.keyCode;
}

TEST(Navigation, MenuCommandsApplyOnlyWhereTheyWork) {
    using C = Nav::MenuCommand;
    const auto dict = WindowPage::top(Top::dictionary);
    EXPECT_TRUE(Nav::enabled(C::find, captures(), true, false, true));
    EXPECT_FALSE(Nav::enabled(C::find, captures(), false, false, true));
    EXPECT_FALSE(Nav::enabled(C::find, captures(), true, false, false));
    EXPECT_FALSE(Nav::enabled(C::find, dict, true, false, true));
    EXPECT_TRUE(Nav::enabled(C::addWord, dict, true, false, false));
    EXPECT_FALSE(Nav::enabled(C::addWord, dict, true, true, false));
    EXPECT_FALSE(Nav::enabled(C::addWord, captures(), true, false, false));
    EXPECT_TRUE(Nav::enabled(C::settings, dict, false, false, false));
    EXPECT_FALSE(Nav::enabled(C::settings, dict, true, true, false));
    EXPECT_TRUE(Nav::enabled(C::other, dict, true, true, false));
}

TEST(ConfirmKeys, AHeldReturnNeverConfirms) {
    using A = ConfirmKeys::Answer;
    struct Case {
        KeyStroke key;
        A answer;
    } cases[] = {
        {{KeyCode::returnKey, 0, false, "\r"}, A::confirm},
        {{KeyCode::keypadEnter, 0, false, "\r"}, A::confirm},
        {{KeyCode::returnKey, 0, true, "\r"}, A::swallow},  // auto-repeat of a held Return
        {{KeyCode::keypadEnter, 0, true, "\r"}, A::swallow},
        {{KeyCode::escape, 0, false, ""}, A::cancel},
        {{12, KeyStroke::command, false, "q"}, A::pass},  // menu shortcuts keep working
        {{KeyCode::returnKey, KeyStroke::command, false, ""}, A::pass},
        {{0, 0, false, "a"}, A::swallow},
        {{KeyCode::returnKey, KeyStroke::shift, false, "\r"}, A::confirm},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfirmKeys::take(c.key), c.answer) << c.key.keyCode << " repeat " << c.key.isRepeat;
}

}  // namespace
}  // namespace lumra

#include "app/window/rules/WindowCommand.h"

namespace lumra {
namespace {

TEST(WindowCommand, VoiceCommandsOpenTheirPages) {
    using K = WindowCommand::Kind;
    EXPECT_EQ(WindowCommand::of("openLumra").kind, K::open);
    struct Case {
        const char* command;
        WindowPage page;
    } cases[] = {
        {"openCaptures", WindowPage::top(WindowPage::Top::captures)},
        {"openAgents", WindowPage::top(WindowPage::Top::agents)},
        {"openDictionary", WindowPage::top(WindowPage::Top::dictionary)},
        {"openShape", WindowPage::top(WindowPage::Top::shape)},
        {"openSettings", WindowPage::settings(SettingsSection::general)},
    };
    for (const auto& c : cases) {
        auto w = WindowCommand::of(c.command);
        EXPECT_EQ(w.kind, K::openAt) << c.command;
        EXPECT_EQ(w.page, c.page) << c.command;
    }
    EXPECT_EQ(WindowCommand::of("hideOrb").kind, K::none);
    EXPECT_EQ(WindowCommand::of("copyConnectLine").kind, K::none);
}

}  // namespace
}  // namespace lumra
