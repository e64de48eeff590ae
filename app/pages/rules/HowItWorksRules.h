#pragma once
// The how-it-works cards as plain values: the sentences that follow the user's
// keys, the signatures whose change rebuilds a card, the agent the ask picture
// names, the measures of the drawn field rows and the talk picture's direction,
// and when the talking pill runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/startup/Settings.h"
#include "app/window/rules/KeyCapRules.h"

namespace lumra {

struct HowItWorksRules {
    using Keys = std::vector<KeyCapKey>;
    // A run of a sentence: text, or the caps of some keys.
    using Run = std::variant<std::string, Keys>;
    using Sentence = std::vector<Run>;
    using Measure = std::function<double(const std::string& text)>;

    // The key settings the cards show, read at once.
    struct KeyInputs {
        std::string holdKey = "fn";  // the start key
        Settings::Combo dictate;     // the start shortcut
        std::string holdToCapture = "fn";
        Settings::Combo hold;        // the hold shortcut
        std::string drawKey = "control";
        std::int64_t undo = 6, clear = 8;  // the pen key codes

        static KeyInputs current();
        // What the page's cards depend on: all seven, joined by blanks.
        std::string signature() const;
        // What the settings panel's talk card depends on: the first four.
        std::string voiceSignature() const;
        // What its draw card depends on: the last three.
        std::string penSignature() const;
    };

    struct Card {
        Sentence title;
        std::vector<Sentence> body;  // a one-text sentence is a plain paragraph
    };

    // The talk card's sentences for the start key's caps and the hold key's
    // caps; without an orb (a desktop with no layer shell) they name the
    // notifications that stand in for it. `bindWhere` is set where the
    // desktop binds `lumra dictate` ("in Settings › …"): without caps, the
    // card says where to bind it.
    static Card talk(const Keys& start, const Keys& hold, bool orb = true, const std::string& bindWhere = {});
    // How the pen is held: by the settings' keys (X11), by the commands the
    // desktop binds (Wayland with overlays), or not at all (the desktop lets
    // no app draw over the others).
    enum class Pen { keys, desktop, none };
    // The draw card's: the draw modifier's cap, the undo caps and the clear
    // caps; else what holds the pen there, or that nothing can be drawn.
    static Card draw(const KeyCapKey& modifier, const Keys& undo, const Keys& clear, Pen pen = Pen::keys);
    // What a paused take shows: the orb's command bar, or without an orb the
    // notification that stands in for it.
    static std::string askText(bool startHasCaps, bool orb = true);
    // What a take does in a text field: the words, and the marks where the
    // desktop lets Lumra draw.
    static std::string pasteText(bool marks = true);
    // The foot's line; where the desktop binds the key, it is changed there.
    static Sentence foot(const Keys& start, bool desktopBinds = false);

    // The start and hold caps a card shows on the running session: the
    // settings' own keys where they work (X11), else the trigger the desktop
    // bound, the key bound in its settings, or none.
    struct SessionCaps {
        Keys start, hold;
        bool desktopBinds = false;  // the keys are the desktop's, not the settings'
    };
    static SessionCaps sessionCaps(const Keys& settingsStart, const Keys& settingsHold, bool wayland,
                                   const std::string& dictateTrigger, const std::string& holdTrigger,
                                   const std::string& dictateBound);
    // A key named "Super+Alt+Space" as its caps.
    static Keys capsOf(const std::string& chord);

    // The talk picture stacks the caps above the pill once the caps row, the
    // spacing and the pill no longer fit the well.
    static constexpr double pillWidth = 112, pictureWidth = 200;
    static bool talkStacksVertically(double capsRowWidth);

    // The agent the ask picture names: the first label that fits 40 points in
    // the name font, else the first label; none without agents.
    static std::optional<std::string> agentShown(const std::vector<std::string>& labels, const Measure& nameFont);

    // The page rebuilds unless it was built with this signature and this agent.
    struct Shown {
        std::optional<std::string> key;
        std::optional<std::optional<std::string>> agent;  // absent: never built
    };
    static bool needsRebuild(const Shown& shown, const std::string& key, const std::optional<std::string>& agent);

    // The drawn field rows: the name column (widest name, rounded up, at least 30)
    // and the field's width for words or for an agent with its status.
    static double nameColumnWidth(const std::vector<std::string>& apps, const Measure& nameFont);
    static double wordsFieldWidth(double textWidth, bool caret);
    static double agentFieldWidth(double nameWidth, double statusWidth);
    // The command bar: three buttons, an optional name well, the close button.
    static double commandBarWidth(std::optional<double> nameLabelWidth);
    static double nameLabelWidth(double natural);

    // The connect line's link after a press: what the link and the rest read.
    struct LinkText {
        std::string link, rest;
    };
    // Where the agent is picked: the orb's command bar, or without an orb the
    // notification and the main window that stand in for it.
    static LinkText connectLink(bool orb = true);                // at rest
    static LinkText connectPressed(bool copied, bool orb = true);  // after a press
    static std::string whereAgentsArePicked(bool orb);             // "on the command bar"

    // The talking pill runs when forced, or when someone can see it.
    struct PillSight {
        bool forced = false;
        bool inWindow = false;
        bool windowVisible = false;
        bool windowExposed = false;   // not minimised nor covered as far as the desktop says
        bool shownInTree = false;     // neither it nor an ancestor is hidden
    };
    static bool pillRuns(const PillSight& sight);
    static double pillLevel(bool running) { return running ? 0.5 : 0; }
};

}  // namespace lumra
