#pragma once
// The take rules: a take's identity and phase, the press, Esc and hold tables,
// the landing rules, the time limits, the delivery turn order and voice
// detection. Plain values and pure functions, callable from any thread; the
// capture engine owns every piece of state and asks these rules what to do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/capture/TakeNumbers.h"

namespace lumra {

struct CaptureFlow {
    // ---- identity -------------------------------------------------------

    // A take: the app's process id and a counter that starts at 1 in each run.
    struct ID {
        std::int32_t pid = 0;
        std::int64_t n = 0;

        // Same pid, counter + 1 (never wraps: a run cannot reach 2^63 takes).
        ID next() const { return ID{pid, n + 1}; }
        // "4711.3"
        std::string description() const;

        friend bool operator==(const ID&, const ID&) = default;
    };
    // Open takes are visited in the order they were pressed.
    static bool pressedBefore(const ID& a, const ID& b) { return a.n < b.n; }
    static void sortByPress(std::vector<ID>& ids);

    struct IDHash {
        std::size_t operator()(const ID& id) const noexcept {
            return std::hash<std::int64_t>{}(id.n) ^ (std::hash<std::int32_t>{}(id.pid) * 0x9e3779b97f4a7c15ULL);
        }
    };
    using IDSet = std::unordered_set<ID, IDHash>;

    // ---- enumerations (raw values are what the take log prints) --------

    enum class Phase { idle, starting, recording, stopping, delivering, paused, forgotten, bar };
    static constexpr std::array<Phase, 8> allPhases{Phase::idle,       Phase::starting, Phase::recording,
                                                    Phase::stopping,   Phase::delivering, Phase::paused,
                                                    Phase::forgotten,  Phase::bar};

    enum class Source { key, click, shortcut };

    enum class Stop { key, click, shortcut, esc, silence, limit, stray, hold, noSound };
    static constexpr std::array<Stop, 9> allStops{Stop::key,   Stop::click, Stop::shortcut, Stop::esc,  Stop::silence,
                                                  Stop::limit, Stop::stray, Stop::hold,     Stop::noSound};

    // secure: the field read at the stop is a password field.
    enum class Pause { noField, esc, silence, limit, secure };
    static bool isForgotten(Pause pause) { return pause == Pause::silence || pause == Pause::limit; }

    static std::string_view rawValue(Phase phase);
    static std::string_view rawValue(Source source);
    static std::string_view rawValue(Stop stop);    // noSound → "no-sound"
    static std::string_view rawValue(Pause pause);  // noField → "no-field"
    // Exact match of the raw value; anything else (e.g. "noSound") is none.
    static std::optional<Phase> phaseFromRaw(std::string_view text);
    static std::optional<Source> sourceFromRaw(std::string_view text);
    static std::optional<Stop> stopFromRaw(std::string_view text);
    static std::optional<Pause> pauseFromRaw(std::string_view text);

    // A press stops a take with the stop named like its source.
    static Stop stopFor(Source source);

    // ---- press, Esc and hold tables ---------------------------------------

    enum class Press { start, stop, queue, startNew, resume, keepAndStartNew };
    enum class Esc { pass, pause, closeAndKeep };

    static Press onPress(Phase phase);
    static Esc onEsc(Phase phase);
    // Whether Esc belongs to the capture now (onEsc does not pass).
    static bool wantsEsc(Phase phase);
    // Phases in which the accessibility wake watch runs.
    static bool wakesTree(Phase phase);

    // How a hold-to-capture key was let go (the key listener's hold end).
    enum class HoldRelease { tap, stop, cancel };
    // The stop a hold release asks for: none for a tap (the take records on),
    // hold for a stop, stray for a cancel.
    static std::optional<Stop> holdStop(HoldRelease release);
    // A hold release stops a take only while that take is still current, in
    // the same stretch, with no stop pending, starting or recording.
    static bool holdActs(bool sameTake, bool sameStretch, bool stopPending, Phase phase);
    // A hold let go before its queued press was answered drops that press,
    // unless it was only a tap.
    static bool holdDropsQueuedPress(HoldRelease release) { return release != HoldRelease::tap; }

    // ---- landing ------------------------------------------------------------

    struct Landing {
        enum class Kind { pause, paste, pasteWhole, pauseAgain, empty, stray, failed };
        Kind kind = Kind::failed;
        Pause pause = Pause::noField;  // meaningful for Kind::pause only

        static Landing paused(Pause why) { return Landing{Kind::pause, why}; }
        static Landing of(Kind kind) { return Landing{kind, Pause::noField}; }
        // 0-3 the four pauses in Pause order, then 4 paste … 9 failed.
        int tag() const;
        std::string description() const;
        friend bool operator==(const Landing& a, const Landing& b) { return a.tag() == b.tag(); }
    };

    enum class Overdue { landWithoutField, keepAndFinishLater };
    enum class LetGo { finishThenTrash, cancel };
    enum class AfterWords { bar, nothingCaptured };
    static bool trashes(AfterWords after) { return after == AfterWords::nothingCaptured; }

    static Landing landing(Stop why, StretchNumber stretch, bool dropped, bool failed, bool pastes);
    static bool canLand(Stop why, bool fileIn, bool kept, bool fieldIn);
    static bool judgesEmpty(Stop why);
    static bool readsField(Stop why);
    static std::optional<Pause> forcedPause(Stop why);
    static Overdue overdue(bool fileIn);
    static LetGo letGo(std::int64_t samples);
    static bool waitsForWords(StretchNumber stretch);
    // words: none when nothing is known about the words.
    static AfterWords afterWords(std::optional<bool> words, bool marks);
    static bool isStray(double recorded, bool voice, int strokes, bool firstStretch);
    static bool isEmptyStop(double recorded, bool voice, int strokes, bool firstStretch);
    static bool isNoSound(bool running, double sinceRunning, double sincePress, std::int64_t samples);
    static std::optional<Pause> forgotten(double sinceActivity, double recorded, bool listening);

    // ---- limits (seconds unless marked) ---------------------------------------

    static constexpr double landWithin = 20;        // stop → landing
    static constexpr double turnWithin = 60;        // a finished take waits for its turn
    static constexpr double behindControlWait = 5;  // paste wait of a take delivering behind
    static constexpr double currentControlWait = 0.5;
    static constexpr double wordsWithin = 10;       // a paused first stretch waits for words
    static constexpr double strayAfter = 6;
    static constexpr double emptyUnder = 1;
    static constexpr double noSoundAfter = 4;       // capture running, no sample
    static constexpr double noSessionAfter = 10;    // capture not running since the press
    static constexpr double silenceLimit = 120;
    static constexpr double stretchLimit = 1200;
    static constexpr double guardEvery = 0.25;      // guard timer, from the first sample
    static constexpr double guardLeeway = 0.05;
    static constexpr double holdOrbDelay = 0.2;     // orb delay of the start-key hold
    static constexpr double liveWithin = 0.6;       // live words win only when in by then
    static constexpr double quitWait = 2;           // quit waits this long for an open writer

    static constexpr float voiceMargin = 12.0f;  // dB above the floor
    static constexpr double voiceSustain = 0.1;
    static constexpr double floorQuantile = 0.2;
    static constexpr float floorCeiling = -50.0f;  // dB
    static constexpr double floorWarm = 0.5;
    static constexpr double floorSkip = 0.3;
    static constexpr float digitalSilence = -100.0f;  // dB

    // ---- notices ---------------------------------------------------------

    static constexpr std::string_view keptTooLong = "Kept, not pasted: it took too long";
    static constexpr std::string_view nothingCaptured = "Nothing captured";
    // The orb's word at a pause whose field is a password field.
    static constexpr std::string_view securePause = "Password field: not pasted";
    static constexpr std::string_view noSound = "No sound from the microphone";
    static constexpr std::string_view microphoneNeeded = "Microphone access needed for dictation";
    // The library cannot take a new capture, and why; with the folder the take
    // is kept in instead, or none when it could not start at all.
    static std::string folderUnusable(const std::string& why, const std::optional<std::string>& keptIn);

    // ---- delivery turn order ------------------------------------------------

    struct Turns {
        std::vector<ID> order;  // still to deliver, in the order handed to delivery
        IDSet waiting;          // parked until their turn

        std::optional<ID> first() const;
        void take(const ID& id);
        // May this take deliver now? A take that may not is parked.
        bool ask(const ID& id);
        // A take ended: the parked take to run now, if any.
        std::optional<ID> done(const ID& id);
        void clear();
    };

    struct TurnCheck {
        enum class Kind { none, rearm, giveUp };
        Kind kind = Kind::none;
        ID id{};  // rearm: the new head; giveUp: the head that blocked too long
        static TurnCheck none() { return {}; }
        static TurnCheck rearm(ID id) { return {Kind::rearm, id}; }
        static TurnCheck giveUp(ID id) { return {Kind::giveUp, id}; }
        friend bool operator==(const TurnCheck& a, const TurnCheck& b) {
            return a.kind == b.kind && (a.kind == Kind::none || a.id == b.id);
        }
    };
    static TurnCheck turnCheck(const ID& armedFor, const std::optional<ID>& firstNow, bool stillWaiting);

    // ---- voice detection --------------------------------------------------

    // One per stretch, on the sample queue: a level histogram of the stretch's
    // buffers, the noise floor it gives, and whether voice was heard.
    class VoiceRun {
    public:
        // Enters one buffer; true when this buffer completes voice.
        bool hear(float db, double seconds);
        // Level at the quietest fifth of the counted buffers, dB.
        float floor() const;

        int counted = 0;
        double countedFor = 0;
        double heardFor = 0;
        double loudFor = 0;
        double longest = 0;
        float peak = -160.0f;
        bool voiced = false;

    private:
        std::array<std::int32_t, 161> bins_{};  // index i: a level of -i dB
    };
};

}  // namespace lumra

template <>
struct std::hash<lumra::CaptureFlow::ID> {
    std::size_t operator()(const lumra::CaptureFlow::ID& id) const noexcept {
        return lumra::CaptureFlow::IDHash{}(id);
    }
};
