#include "app/window/rules/Navigation.h"

namespace lumra {

using Top = WindowPage::Top;

Navigation::Step Navigation::select(const State& state, const WindowPage& page, bool windowVisible,
                                    const std::optional<std::filesystem::path>& shownCapture) {
    Step step{state, {}};
    step.state.page = page;
    Effects& fx = step.effects;
    switch (page.kind) {
    case WindowPage::Kind::top:
        step.state.lastTop = page;
        fx.settingsLeave = true;
        break;
    case WindowPage::Kind::capture:
        step.state.lastTop = WindowPage::top(Top::captures);
        fx.settingsLeave = true;
        break;
    case WindowPage::Kind::settings:
        step.state.lastSection = page.section;
        fx.settingsSelect = page.section;
        break;
    case WindowPage::Kind::howItWorks:
        step.state.lastTop = page;
        fx.settingsLeave = true;
        fx.howItWorksRebuild = true;
        break;
    }
    if (page.isCapture())
        fx.capture = shownCapture && *shownCapture == page.folder ? CaptureChange::keep : CaptureChange::replace;
    else if (shownCapture)
        fx.capture = CaptureChange::remove;
    fx.agentsRebuild = page.isTop(Top::agents);
    fx.shapeOpened = page.isTop(Top::shape);
    fx.watchAgents = windowVisible && page.isTop(Top::agents);
    fx.watchCaptures = windowVisible && page.isTop(Top::captures);
    fx.watchDictionary = windowVisible && page.isTop(Top::dictionary);
    return step;
}

Navigation::Looks Navigation::looks(const WindowPage& page) {
    Looks l;
    l.titleShown = !page.isCapture();
    l.backShown = page.isCapture();
    l.settingsBar = page.isSettings();
    if (page.kind == WindowPage::Kind::top || page.isCapture()) l.selectedTop = page.top();
    l.howSelected = page.kind == WindowPage::Kind::howItWorks;
    if (page.isSettings()) l.selectedSection = page.section;
    return l;
}

WindowPage Navigation::openPage(const State& state, bool visibleOrMiniaturized) {
    if (!visibleOrMiniaturized) return WindowPage::top(Top::captures);
    if (state.page.isTop(Top::captures) || state.page.isCapture()) return state.page;
    return WindowPage::top(Top::captures);
}

Navigation::EscTaker Navigation::escTaker(const WindowPage& page) {
    switch (page.kind) {
    case WindowPage::Kind::capture: return EscTaker::stepBack;
    case WindowPage::Kind::settings: return EscTaker::settings;
    case WindowPage::Kind::top:
        if (page.topPage == Top::dictionary) return EscTaker::dictionary;
        if (page.topPage == Top::captures) return EscTaker::captures;
        return EscTaker::nobody;
    case WindowPage::Kind::howItWorks: return EscTaker::nobody;
    }
    return EscTaker::nobody;
}

Navigation::KeyRoute Navigation::route(const KeyStroke& key, const WindowPage& page, bool belongsToWindow,
                                       bool settingsOwnsKey, bool overlayShown) {
    if (!belongsToWindow || settingsOwnsKey) return KeyRoute::pass;
    if (overlayShown) return KeyRoute::overlay;
    constexpr std::uint32_t anyModifier = KeyStroke::shift | KeyStroke::control | KeyStroke::option | KeyStroke::command;
    if (key.keyCode == KeyCode::escape && (key.modifiers & anyModifier) == 0) return KeyRoute::esc;
    if (page.isTop(Top::captures)) return KeyRoute::typeToSearch;
    return KeyRoute::pass;
}

bool Navigation::enabled(MenuCommand command, const WindowPage& page, bool windowVisible, bool overlayShown,
                         bool capturesCanSearch) {
    switch (command) {
    case MenuCommand::find: return windowVisible && page.isTop(Top::captures) && capturesCanSearch;
    case MenuCommand::addWord: return windowVisible && page.isTop(Top::dictionary) && !overlayShown;
    case MenuCommand::settings: return !overlayShown;
    case MenuCommand::other: return true;
    }
    return true;
}

ConfirmKeys::Answer ConfirmKeys::take(const KeyStroke& key) {
    if (key.has(KeyStroke::command)) return Answer::pass;
    if (key.keyCode == KeyCode::returnKey || key.keyCode == KeyCode::keypadEnter)
        return key.isRepeat ? Answer::swallow : Answer::confirm;
    if (key.keyCode == KeyCode::escape) return Answer::cancel;
    return Answer::swallow;
}

}  // namespace lumra
