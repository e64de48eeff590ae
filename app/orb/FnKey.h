#pragma once
// The app's global keyboard and mouse listener. Every event the desktop's
// input source reports goes through the tap rules; the rules' effects become
// calls of the callbacks the launch sets, always asynchronously on the main
// queue. Where the source can withhold events (an intercepting source) the
// pen draws and Esc is taken; where it can only listen, the start key and the
// Fn hold still work and the pen and Esc effects are dropped. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orb/KeyTypes.h"
#include "app/orb/TapRules.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

class FnKey {
public:
    // One input event in the app's terms: virtual key codes, modifier flags,
    // monotonic seconds, screen points.
    struct Event {
        enum class Type {
            flagsChanged,
            keyDown,
            keyUp,
            leftMouseDown,
            leftMouseDragged,
            leftMouseUp,
            rightMouseDown,
            otherMouseDown,
            scrollWheel,
            systemDefined
        };
        Type type = Type::keyDown;
        double time = 0;
        std::uint64_t flags = 0;
        std::optional<std::int64_t> keyCode;
        bool autorepeat = false;
        KeyPoint location;
        std::int64_t userData = 0;
        bool momentum = false;
        bool moved = false;
        std::int64_t subtype = 0;
        std::int64_t data1 = 0;
    };

    // What an intercepting source must be ready to hold back from the app in
    // front, before the events come: Esc while the engine wants it, the left
    // button with the pen modifier while a capture records, and the pen keys
    // once a stroke was drawn in this hold of the modifier.
    struct Holds {
        bool esc = false;
        bool penButton = false;
        bool penKeys = false;
        PenKeys keys;
        bool operator==(const Holds&) const = default;
    };

    // What the listener asks of the desktop.
    class Source {
    public:
        enum class Mode { none, intercepting, listening };
        virtual ~Source() = default;
        // Whether the app may watch input at all.
        virtual bool trusted() = 0;
        // Installs the watch; events reach the listener on the main queue
        // (tapped for an intercepting source, watched for a listening one).
        virtual Mode install(FnKey& listener) = 0;
        virtual void remove() = 0;
        // Whether a second, listen-only watch (scrolls, other buttons) runs.
        virtual bool listensToo() { return false; }
        // Posts an event back to the system, marked as the app's own.
        virtual void post(const Event& event) = 0;
        virtual std::uint64_t currentFlags() = 0;
        virtual bool leftButtonDown() = 0;
        virtual std::optional<KeyPoint> pointer() = 0;
        virtual bool secureInput() { return false; }
        // What the system does with the Fn key, for the log; none when unknown.
        virtual std::optional<long long> fnUsage() { return std::nullopt; }
        virtual void switchOn(bool listening) { (void)listening; }
        // What to hold back from now on (intercepting sources).
        virtual void hold(const Holds& holds) { (void)holds; }
        // Whether the keyboard can report the Fn key at all.
        virtual bool seesFn() { return true; }
    };

    static FnKey& shared();
    FnKey();

    // Posted by whoever changes the key settings (the settings page), with a
    // Boolean payload: true before it records a shortcut (the shortcuts let
    // go), false once a key setting changed or the recording ended (the
    // shortcuts are bound again and the listener restarts).
    static constexpr const char* keySettingsNotification = "app.lumra.Lumra.keySettings";

    void setSource(std::shared_ptr<Source> source);

    std::function<void()> onStartKey;
    std::function<void()> onHeldAlone;
    std::function<void()> onSecureBlocked;
    std::function<void()> onHoldDown;
    std::function<void(HoldEnd)> onHoldUp;
    std::function<bool()> wantsEsc;
    std::function<void()> onEsc;
    std::function<bool()> isRecording;
    // Begin and end carry the input event's time (Clock seconds), so a
    // stroke's times are when the hand moved, not when a busy main thread
    // got round to it.
    std::function<void(KeyPoint, double)> onPenBegin;
    std::function<void(KeyPoint)> onPenMove;
    std::function<void(double)> onPenEnd;
    std::function<void()> onPenUndo;
    std::function<void()> onPenClear;
    std::function<bool()> wantsInput;
    std::function<void(double)> onInput;

    // (Re)installs everything from the current settings.
    void start();
    // Removes the watch, ends a stroke or hold, gives a withheld click back.
    void stop();
    // Sets (or clears, with an empty function) the settings page's lone-modifier
    // recorder. Returns whether any input can be seen.
    using Recorder = std::function<void(std::uint64_t flags, std::int64_t keyCode)>;
    bool recordModifiers(Recorder recorder);
    static void logHeldAlone();

    // From the source, on the main queue.
    // An event of the intercepting watch; true withholds it.
    bool tapped(const Event& event);
    // An event of the listen-only watch (never withheld).
    void listened(const Event& event);
    // An event of a listening source (never withheld; pen and Esc do nothing).
    void watched(const Event& event);
    // The system switched a watch off (timeout: it was too slow).
    void tapWentOff(bool timeout, bool listening);
    // The capture engine's state changed: what to hold back may have too.
    void refreshHolds();
    const Holds& holds() const { return holds_; }

    Source::Mode mode() const { return mode_; }
    HoldKey key() const { return key_; }
    HoldKey holdKey() const { return holdKey_; }
    const TapRules& rules() const { return rules_; }

    // Reads the key settings as the listener uses them.
    static HoldKey settingsHoldKey();
    static HoldKey settingsHoldToCapture();
    static PenKeys settingsPenKeys();

private:
    void heard(const Event& event);
    void perform(const TapRules::Out& out, const Event* event, bool keysOnly);
    TapRules::Out flagsOf(const Event& event);
    static void async(std::function<void()> call);
    void penEnd(double at);

    std::shared_ptr<Source> source_;
    HoldKey key_ = HoldKey::fn;
    HoldKey holdKey_ = HoldKey::off;
    PenKeys pen_ = PenKeys::standard();
    TapRules rules_;
    std::optional<Event> heldDown_;
    Recorder recorder_;
    bool keptFnDown_ = false;
    Source::Mode mode_ = Source::Mode::none;
    std::shared_ptr<Timer> retry_;
    std::vector<double> timeouts_;
    Holds holds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumra
