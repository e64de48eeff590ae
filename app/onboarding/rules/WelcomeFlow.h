#pragma once
// The welcome window's spine without its views: the steps, the launch rule,
// what entering and closing store and log, the step's one repeating timer and
// its delayed actions, the keys and who owns a take. The window (Onboarding)
// asks these rules and draws; tests run them in virtual time. Main queue.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

class Timer;

class WelcomeFlow {
public:
    enum class Step { intro, permissions, talk, screenRecording, draw, model, done };
    static constexpr Step steps[] = {Step::intro, Step::permissions, Step::talk, Step::screenRecording,
                                     Step::draw,  Step::model,       Step::done};

    static std::string_view raw(Step step);
    // None for any text that names no step.
    static std::optional<Step> stepFrom(std::string_view raw);
    // The share the progress bar shows; none hides it.
    static std::optional<double> progress(Step step);
    // The steps that cannot work without the microphone and Accessibility.
    static bool needsGrants(Step step);

    // What the rules read of the machine; each may be left unset (false).
    struct World {
        std::function<bool()> micGranted;
        std::function<bool()> axTrusted;
        std::function<bool()> hasCaptures;
        // Where log lines go; unset: the app's log.
        std::function<void(const std::string&)> log;
    };

    explicit WelcomeFlow(World world);
    ~WelcomeFlow();
    WelcomeFlow(const WelcomeFlow&) = delete;
    WelcomeFlow& operator=(const WelcomeFlow&) = delete;

    struct Show {
        Step step = Step::intro;
        bool permissionsOnly = false;
        bool operator==(const Show&) const = default;
    };
    // The launch rule, once per run: whether the window opens, from where, and
    // for the permissions alone or the whole walk-through. Stores and logs.
    std::optional<Show> atLaunch();
    // The permissions alone, when a grant is missing.
    std::optional<Show> forMissingGrants();

    // ---- a show --------------------------------------------------------------
    // The window has been shown in this mode (before the first step is entered).
    void opened(bool permissionsOnly);
    bool isOpen() const { return open_; }
    bool permissionsOnly() const { return permissionsOnly_; }
    Step step() const { return step_; }

    // Entering a step: the last step's timers end, the step is stored for a
    // walk-through that is not done yet. Returns the bar's share.
    std::optional<double> enter(Step step);
    // Ends the step's timer and its delayed actions.
    void leaveStep();
    // Closing: stores the end of the walk-through (not in the permissions-only
    // mode), logs the line, ends the step's timers. False when not open.
    bool close(const std::string& reason);

    // The step's one repeating timer (a new one replaces it) and its delayed
    // actions; both die with the step.
    void repeating(double interval, std::function<void()> action);
    void after(double delay, std::function<void()> action);
    bool hasPoll() const;
    std::size_t laterCount() const;

    // ---- keys inside the window ----------------------------------------------
    enum class Key { esc, enter, other };
    enum class KeyAnswer { pass, close, runDefault };
    struct KeyPress {
        Key key = Key::other;
        bool modifiers = false;  // shift, control, alt or super held
        bool repeat = false;
        bool composing = false;  // an input method is composing in the focus
    };
    static KeyAnswer onKey(const KeyPress& press, bool hasDefaultAction);

    // ---- takes made while the window is shown ----------------------------------
    enum class Claim { none, talk, draw };
    // Whose a stopping take is: the welcome's only while its window is visible
    // and key and the app is active, on the talk or draw step.
    static Claim claim(Step step, bool visible, bool key, bool appActive);

    // ---- words into the talk step's field --------------------------------------
    // The words as they go in: a blank before them when the character before
    // the insertion point is neither white space nor a line break (an empty
    // `before` means the start of the field).
    static std::string landing(std::string_view before, std::string_view words);
    // "onboarding: a capture with 3 marks is in".
    static std::string marksLine(std::size_t marks);

    // ---- the user's keys ---------------------------------------------------------
    // Built from the key settings: "holdKey combo drawKey" and "holdKey combo".
    static std::string keySignature(std::string_view holdKey, std::string_view dictateStored, std::string_view drawKey);
    static std::string startSignature(std::string_view holdKey, std::string_view dictateStored);
    static std::string keySignature();
    static std::string startSignature();
    // For the log line: "fn", "⌥ option", "⌘ command", the shortcut's display text or "off".
    static std::string startKeyName(std::string_view holdKey, std::string_view shortcutDisplay);

    // What a change of the key settings asks for.
    struct KeysChange {
        bool changed = false;       // anything to refresh at all
        bool startChanged = false;  // the start key moved: log and bring forward
    };
    static KeysChange keysChange(const std::string& keysBefore, const std::string& startBefore,
                                 const std::string& keysNow, const std::string& startNow);

    // Captures on this machine already: a counted capture, else a capture
    // folder at the top of the library (a folder that cannot be listed is empty).
    static bool hasCaptures(long long recordingsTotal, const std::filesystem::path& library);
    static bool hasCaptures();

    void log(const std::string& line) const;

private:
    World world_;
    bool open_ = false;
    bool permissionsOnly_ = false;
    Step step_ = Step::intro;
    std::shared_ptr<Timer> poll_;
    std::vector<std::shared_ptr<Timer>> later_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
