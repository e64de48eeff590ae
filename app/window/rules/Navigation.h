#pragma once
// The main window's navigation as a reducer: the state the controller keeps,
// what showing a page changes, where an open request lands, what Esc and the
// key monitor do, and which menu commands apply. The controller carries out the
// effects on its views and pages.

#include <optional>

#include "app/window/rules/KeyStroke.h"
#include "app/window/rules/WindowPage.h"

namespace lumra {

struct Navigation {
    struct State {
        WindowPage page = WindowPage::top(WindowPage::Top::captures);
        WindowPage lastTop = WindowPage::top(WindowPage::Top::captures);  // where Settings' back row returns
        SettingsSection lastSection = SettingsSection::general;
    };

    enum class CaptureChange { none, keep, replace, remove };

    // What the window does when it shows a page.
    struct Effects {
        bool settingsLeave = false;                   // ends what the settings panel had open
        std::optional<SettingsSection> settingsSelect;
        bool howItWorksRebuild = false;
        bool agentsRebuild = false;
        bool shapeOpened = false;
        CaptureChange capture = CaptureChange::none;
        // Pages that follow their sources while shown; all off while hidden.
        bool watchAgents = false, watchCaptures = false, watchDictionary = false;
    };

    struct Step {
        State state;
        Effects effects;
    };

    // `shownCapture` is the folder of the capture page the window holds, if any.
    static Step select(const State& state, const WindowPage& page, bool windowVisible,
                       const std::optional<std::filesystem::path>& shownCapture);

    // What the sidebar and header show for a page.
    struct Looks {
        bool titleShown = true;  // the pane title; a capture shows the back row instead
        bool backShown = false;
        bool settingsBar = false;  // the settings sidebar instead of the top one
        std::optional<WindowPage::Top> selectedTop;
        bool howSelected = false;
        std::optional<SettingsSection> selectedSection;
    };
    static Looks looks(const WindowPage& page);

    // The page an open request without a page shows: Captures unless the window
    // is up on Captures or a capture.
    static WindowPage openPage(const State& state, bool visibleOrMiniaturized);

    // Who takes Esc before the window hides.
    enum class EscTaker { stepBack, settings, dictionary, captures, nobody };
    static EscTaker escTaker(const WindowPage& page);

    // The window's key monitor, for one key-down.
    enum class KeyRoute { pass, overlay, esc, typeToSearch };
    static KeyRoute route(const KeyStroke& key, const WindowPage& page, bool belongsToWindow, bool settingsOwnsKey,
                          bool overlayShown);

    enum class MenuCommand { settings, addWord, find, other };
    static bool enabled(MenuCommand command, const WindowPage& page, bool windowVisible, bool overlayShown,
                        bool capturesCanSearch);
};

// A confirmation's answer to a key while it is shown.
struct ConfirmKeys {
    enum class Answer { pass, confirm, cancel, swallow };
    // Command passes (menu shortcuts keep working); Return or keypad Enter
    // confirm, but never an automatic repeat of a held key; Esc cancels; every
    // other key is swallowed.
    static Answer take(const KeyStroke& key);
};

}  // namespace lumra
