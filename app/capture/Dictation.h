#pragma once
// The capture engine: the one object that starts, records, stops, lands,
// finishes and delivers every take. It lives on the main queue; the audio of
// the stretch being recorded belongs to the sample queue
// "app.lumra.Lumra.dictation", the closing of files to the file queue
// "app.lumra.Lumra.dictation.file". Every hop between them carries the take
// id and the stretch serial (and, during a stop, the stop serial); a hop that
// no longer names the current take does nothing.
//
// Words of the engine:
//   take      one capture from the press that starts it to its end (pasted,
//             kept, sent, discarded…); one capture folder. Its id is `ID`.
//   stretch   what is recorded between a start or resume and the next stop or
//             pause. A take has one, or several when paused and resumed; its
//             number n (1, 2, …) names its file "audio-<n>.m4a" (the first
//             records into audio.m4a, which becomes audio-1.m4a at the first
//             pause; finishing joins them back). The engine's `stretchNumber`
//             fields hold that number, a StretchNumber.
//   serial    a counter the main queue hands out, so a late hop can tell it is
//             stale: the stretch serial (`stretch` fields, a StretchSerial) for
//             every fresh recording, the stop serial (`serial`, a StopSerial)
//             for every stop. Each is its own type (TakeNumbers.h), so one is
//             never passed for another.
//   land      the stop's end: the file is closed and the take's words go
//             where the stop asked (paste, the bar, the pause chooser).
//   bar       the orb's command bar offered after a take that could not be
//             pasted: copy, save, send to an agent, discard.
//   hold      press and hold to talk (holdDown/holdUp): the take ends when the
//             key is let go. Not to be confused with "held" in meta.json: the
//             take is the user's until it is sent to an agent, and the engine
//             edits only a held folder's meta.
//   forgotten a take left recording in silence; after two minutes it pauses.
//   pause     a take stopped with Esc or the chooser, waiting to be resumed
//             (a new stretch) or ended.
//
// Where each piece lives: press, start and the sample queue in DictationStart,
// stops and closing files in DictationStop, delivery, the bar and pauses in
// DictationDeliver, small helpers in DictationFiles; a folder's meta edits,
// send, copy, marks and Trash moves are CaptureFolder; finishing a folder is
// FinishRun behind the per-folder FinishGate, the choice between live and file
// words is WordRace. The take rules are CaptureFlow, TakePause, StretchFiles,
// TakeLog and DictationMeta; every neighbour is reached through
// Dictation::Services.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureFolder.h"
#include "app/capture/DictationServices.h"
#include "app/capture/TakeLog.h"
#include "app/capture/TakeNumbers.h"
#include "app/capture/TakePause.h"
#include "app/delivery/FieldTarget.h"
#include "app/delivery/Insert.h"
#include "app/orb/VoiceSphere.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace lumra {

class Dictation : public std::enable_shared_from_this<Dictation> {
public:
    using Services = dictation::Services;
    using Path = std::filesystem::path;
    using ID = CaptureFlow::ID;

    enum class State { idle, starting, recording, stopping, processing, offering, paused };
    static const char* name(State state);
    static CaptureFlow::Phase phaseOf(State state, bool forgotten);

    // Another window that takes a stop for itself (the welcome window).
    struct OwnStop {
        bool pastes = false;
        std::function<void(const std::string& text, const std::vector<Path>& marks)> land;
    };

    struct VoiceContext {
        std::vector<std::string> agents;
        bool hasMarks = false;
        bool nowhereToPaste = false;
    };

    // A private copy of a take's audio and the live words that were used, to
    // compare with a transcription of the file once the take has ended.
    struct LiveCheck {
        Path audio;
        dictation::Words live;
    };

    // What finishing made of a capture folder.
    struct Finished {
        std::string text;
        bool shaped = false;
        bool transcribed = false;
        bool ready = false;
        bool recordingFailed = false;
        std::optional<LiveCheck> live;
        dictation::Route route;
    };

    using StretchWords = std::map<std::string, dictation::Words>;
    // The words of a paused take's stretches so far, produced one stretch after
    // another; calls back with the map (from any thread).
    class WordsTask;

    struct Stretches {
        ID id;
        Path dir;
        double zeroHost = 0;
        std::vector<double> durations;
        std::shared_ptr<WordsTask> words;
        std::shared_ptr<dictation::Live> live;
        std::optional<FieldTarget> field;
        std::optional<std::string> miss;
        std::optional<std::string> check;
        bool forgotten = false;
        bool secure = false;  // paused at a password field
    };

    struct Delivery {
        ID id;
        Path dir;
        std::optional<FieldTarget> field;
        std::optional<std::string> miss;
        double pressedAt = 0;
        bool paste = false;
        std::optional<OwnStop> own;
    };

    struct Bar {
        ID id;
        Path dir;
        std::string text;
        bool shaped = false;
        bool hasInk = false;
        std::optional<FieldTarget> field;
        std::optional<std::string> miss;
    };

    static std::shared_ptr<Dictation> make(Services services);
    ~Dictation();
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    // ---- callbacks (main thread) --------------------------------------------
    std::function<void(State)> onStateChange;
    std::function<void()> onWillCapture;
    std::function<void(const std::string&)> onNotice;
    std::function<void(const std::string&)> onError;
    std::function<void()> onSecondaryClick;
    std::function<void(const std::string& command)> onCommand;
    std::function<std::optional<OwnStop>(bool hasMarks)> ownStop;

    // ---- accessors ----------------------------------------------------------
    State state() const { return state_; }
    bool isIdle() const { return state_ == State::idle; }
    bool isCapturing() const { return state_ == State::starting || state_ == State::recording; }
    std::optional<Path> takeDir() const { return mainDir_; }
    bool isBusy() const { return state_ != State::idle || !behind_.empty(); }
    bool continuesTake() const { return stretches_.has_value(); }
    double timelineShift() const { return timelineShift_; }
    void setTimelineShift(double shift) { timelineShift_ = shift; }
    // Any thread.
    CaptureFlow::Phase phase() const;
    bool wantsEsc() const;
    bool takeOpen() const;

    // ---- the orb facade -----------------------------------------------------
    void present();
    void showNotice(const std::string& text, bool error);
    bool isSphereParked() const;
    // Parks or shows the orb, then posts "app.lumra.Lumra.sphereParked".
    void setSphereParked(bool parked, const std::string& reason);
    // Shows the orb and its locating ring.
    void showSphere(const std::string& reason);
    std::uint32_t windowID() const;
    double orbClock() const;
    // Docks the orb into a host view (clicks to `clicks`), or undocks it without one.
    void dockOrb(DockHost host, std::function<bool()> clicks);

    // ---- press, hold and Esc (main thread) ----------------------------------
    void press(CaptureFlow::Source source);
    void holdDown(CaptureFlow::Source source, double orbAfter);
    void holdUp(CaptureFlow::HoldRelease release);
    void escape();
    void inkActivity();

    // ---- offers (main thread) -----------------------------------------------
    void copyOffer();
    void discardOffer();
    void saveOffer();
    void pasteOffer();
    void sendOffer(const std::string& agentID);
    void pausedChoice(TakePause::Choice choice, const std::optional<std::string>& agent);

    // ---- quit -----------------------------------------------------------------
    // Closes an open recording (or waits for a closing stop) for at most
    // `wait` seconds, ends every open take "aborted" in ascending order and
    // flushes the log. Never waits on the main queue.
    void finishForQuit(double wait = CaptureFlow::quitWait);

    // ---- static helpers ---------------------------------------------------------
    // The folder operations are CaptureFolder's; these stay for the rest of the app.
    // The strict edit of a screen-pick folder: refused on a take.
    static std::optional<std::string> writeScreenPickMeta(const Services& services, const Path& dir,
                                                          const nlohmann::json& extra);
    static constexpr const char* screenPickRefusal = CaptureFolder::screenPickRefusal;
    // Stamps the send to an agent, records it and wakes the agent when the session is ready.
    static std::optional<std::string> send(const Services& services, const Path& dir, const std::string& agentID);
    static std::string copyText(const std::string& words, const std::optional<Path>& dir, bool hasInk);
    static std::string spoken(const std::string& text);
    static std::string shortName(const std::string& name);

    // Finishes a capture folder: joins a paused take's stretches, takes its words,
    // writes every file of the capture and stamps meta.json once more. Runs
    // off the main queue; two runs for one folder never overlap. `done` is
    // called on a worker queue.
    struct FinishInput {
        Path dir;
        std::optional<StretchWords> stretchWords;
        std::shared_ptr<dictation::Live> live;
        std::shared_ptr<dictation::ShapePlan> shape;
        std::optional<dictation::App> app;
        bool cleanup = true;
        std::shared_ptr<dictation::ShapeStream> stream;
        std::optional<VoiceContext> voice;
        // Set where someone waits for the words: the record's flushes to disk
        // then come after `done` (Services::holdFlushes), and a flush that
        // fails is told here (any thread). Unset: the record is durable
        // before `done`.
        std::function<void(const std::string& failure)> unsaved;
        // With unsaved: a hold on the folder's flushes taken before the run
        // (the stop's own stamp is under it), flushed where the run's own would be.
        std::function<std::optional<std::string>()> held;
    };
    static void finalize(std::shared_ptr<const Services> services, FinishInput input,
                         std::function<void(Finished)> done);

    // Live words when usable and in within the patience, else the file's.
    static void heard(std::shared_ptr<const Services> services, const Path& audio,
                      std::shared_ptr<dictation::FileWords> engine, std::shared_ptr<dictation::Live> live,
                      std::function<void(std::optional<dictation::Words>, bool live, std::string error)> done);
    static constexpr double livePatience = 0.6;
    // After the file's transcription failed, the longest wait for the live outcome.
    // Longer than the pause chooser's wait for words, so a slow live outcome still
    // has its chance there.
    static constexpr double liveAfterFileError = 15.0;

    // For tests: the queues of the engine.
    Queue sampleQueue() const { return sampleQueue_; }
    Queue fileQueue() const { return fileQueue_; }
    const Services& services() const { return *services_; }

private:
    explicit Dictation(Services services);

    struct Capture {
        ID id;
        double pressedAt = 0;
        StretchNumber stretchNumber = StretchNumber::first();
        std::optional<double> firstSampleAt;
        bool voice = false;
        bool listening = false;
        int ink = 0;
        std::optional<double> lastActivity;
        std::optional<CaptureFlow::Stop> pendingStop;
        bool strayCheck = false;
        StretchSerial stretch;
        int soundWatch = 0;
        bool orbShown = false;
    };
    struct Hold {
        std::optional<ID> id;
        std::optional<StretchSerial> stretch;
        bool queued = false;
    };
    struct Resume {
        Path dir;
        StretchNumber stretchNumber{2};
        double zeroHost = 0;
        double before = 0;
    };
    class Latch;
    struct AtStop {
        std::optional<FieldTarget> field;
        std::optional<std::string> miss;
        Insert::Decision decision;
        std::optional<OwnStop> own;
    };
    struct Closed {
        ID id;
        std::optional<Path> dir;
        StretchNumber stretchNumber = StretchNumber::first();
        StretchSerial stretch;
        StopSerial serial;  // the stop that closed it
        bool drop = false;
        bool empty = false;
        bool failed = false;
        double length = 0;
        double duration = 0;
        double zeroHost = 0;
        double before = 0;
        std::shared_ptr<dictation::Live> live;
        std::shared_ptr<dictation::ShapeStream> stream;
        std::optional<double> pressedAt;
    };
    struct Stopping {
        ID id;
        CaptureFlow::Stop why;
        StretchNumber stretchNumber = StretchNumber::first();
        StretchSerial stretch;
        StopSerial serial;
        std::shared_ptr<Latch> fileDone;
        std::optional<Closed> closed;
        std::optional<AtStop> atStop;
    };
    struct Landing {
        StopSerial serial;
        ID id;
        StretchSerial stretch;
    };

    // ---- main thread --------------------------------------------------------
    void after(double seconds, std::function<void(Dictation&)> body);
    static void runLiveCheck(std::shared_ptr<const Services> services, LiveCheck check);
    void setState(State state);
    void end(const ID& id, TakeLog::End code);
    void becomeIdle();
    // Replaces the capture with a new one for `id` in a stretch of its own; gives the stretch.
    StretchSerial freshCapture(const ID& id, double pressedAt);
    void takeLine(const ID& id, const std::string& line);
    bool isCurrent(const ID& id) const { return capture_ && capture_->id == id; }
    bool isCurrent(const ID& id, StretchSerial stretch) const {
        return capture_ && capture_->id == id && capture_->stretch == stretch;
    }

    void answerQueuedPress();
    void claimHold();
    void start(CaptureFlow::Source source);
    void startAuthorized(const ID& id, StretchSerial stretch, double pressedAt,
                         std::shared_ptr<dictation::ShapeStream> stream);
    void showRecording(const ID& id, StretchSerial stretch);
    void showRecordingNow(const ID& id, StretchSerial stretch);
    void watchForSound(const ID& id, StretchSerial stretch, bool running);
    bool silent(const ID& id, StretchSerial stretch, int watch) const;
    void noSound(const ID& id, StretchSerial stretch);
    void firstSample(const ID& id, StretchSerial stretch);
    void heardVoice(const ID& id, StretchSerial stretch);
    void guardTick();
    void confirmStray(const ID& id, StretchSerial stretch);
    void captureAborted(const ID& id, StretchSerial stretch);
    void sessionRunning(const ID& id, StretchSerial stretch);

    void stop(CaptureFlow::Stop why);
    void beginStop(CaptureFlow::Stop why);
    void readField(StopSerial serial, bool forInk);
    void fieldRead(StopSerial serial, AtStop atStop);
    void landOverdue(StopSerial serial);
    void secondDeadline(StopSerial serial);
    void closedFile(Closed closed);
    void land();
    void giveUpStop(const ID& id, StretchSerial stretch);
    void lateClosed(Closed closed);
    void lateLanded(StretchSerial stretch, const std::optional<Path>& dir);
    void failed(const ID& id, const std::string& message);

    void transcribeAndDeliver(Delivery delivery, std::shared_ptr<dictation::Live> live,
                              std::shared_ptr<dictation::ShapeStream> stream, std::optional<VoiceContext> voice,
                              std::function<std::optional<std::string>()> held);
    void keepCheck(std::optional<LiveCheck> check, const ID& id);
    void didPause(Closed closed, AtStop at, std::optional<std::string> check, bool deliver, bool forgotten);
    void deliver(const std::string& text, bool shaped, Delivery delivery, const dictation::Route& route);
    bool routed(const dictation::Route& route, const std::string& text, bool shaped, const std::vector<Path>& marks,
                const Delivery& delivery);
    void waitTurn(const ID& id, std::function<void()> landing);
    void releaseTurn(const ID& id);
    void armTurn(const ID& waiter, const ID& first);
    void showBar(Bar bar, bool check, const std::optional<std::string>& paste);
    void delivered(Insert::Outcome outcome, const std::string& reason, const std::string& text, bool shaped,
                   int marks, const Delivery& delivery);
    void copy(const Bar& bar, std::function<void(bool)> after);
    void trash(const Path& dir);
    void discarded(const Path& dir, const std::optional<std::string>& failure, double ms);
    bool sendBar(const Bar& bar, const std::string& agentID, bool quiet);
    void voiceSendLast(const std::string& agent, const ID& id, const Path& dir, std::function<void()> keep);
    void sentNotice(const std::string& agentID);
    void keepBar(const std::string& reason);
    void holdPaused(const std::string& reason, const std::optional<std::string>& notice);
    void returnToPause(const std::optional<std::string>& notice);
    void showPause();
    void waitForWords(const ID& id, StretchSerial stretch, std::shared_ptr<WordsTask> words);
    void wordsIn(const ID& id, StretchSerial stretch, std::optional<StretchWords> texts, bool timedOut);
    void resume();
    void discardPaused();
    void endPaused(TakePause::Choice choice, const std::optional<std::string>& agent,
                   const std::optional<VoiceContext>& voice);
    void endedPaused(Finished result, Stretches stretches, TakePause::Choice choice,
                     const std::optional<std::string>& agent, bool voice);
    bool routedAtPause(const dictation::Route& outcome, Stretches stretches, const VoiceContext& voice);
    void finishHeld(Stretches stretches, const std::string& why, std::shared_ptr<dictation::ShapePlan> shape,
                    std::optional<VoiceContext> voice);
    void finishBehind(const Path& dir, const std::string& why);
    std::optional<VoiceContext> voiceContext(const Path& dir, std::optional<bool> marks, bool nowhereToPaste) const;
    std::optional<std::string> agentID(const std::string& spokenName) const;
    std::string pasteHint(const std::optional<FieldTarget>& field) const;
    std::vector<VoiceSphere::AgentOffer> agentOffers() const;
    std::optional<dictation::App> appOf(const std::optional<FieldTarget>& field) const;
    std::shared_ptr<WordsTask> transcribing(const Path& file, std::shared_ptr<WordsTask> after,
                                            std::shared_ptr<dictation::Live> live);

    // ---- sample queue -----------------------------------------------------------
    void beginCapture(const ID& id, StretchSerial stretch, double pressedAt, std::optional<Resume> resume,
                      std::shared_ptr<dictation::ShapeStream> stream);
    void abortCapture(const ID& id, StretchSerial stretch);
    void captureOutput(const ID& id, StretchSerial stretch, const AudioBuffer& buffer);
    std::shared_ptr<dictation::Live> makeLive(const ID& id, StretchSerial stretch, double pressedAt,
                                              std::shared_ptr<dictation::ShapeStream> stream);
    // A new capture folder in the library, else (when the library cannot be
    // used) in the fallback folder with `notice` saying so; none with the error
    // and, when the library was the cause, `notice` with what the orb says.
    std::optional<Path> uniqueDir(std::string& error, std::optional<std::string>& notice);
    void stopWriter(const ID& id, StretchSerial stretch, StopSerial serial, bool discard, bool judgeEmpty, int strokes,
                    StretchNumber stretchNumber, double before, std::shared_ptr<Latch> fileDone);
    void finishOrCancel(std::function<void()> then);
    void closeForQuit(const ID& id, StretchSerial stretch, StretchNumber stretchNumber, double before,
                      std::shared_ptr<Latch> closed);

    // ---- file queue -------------------------------------------------------------
    void closed(Closed record, Delivery delivery);
    void closedStretch(Closed record, AtStop at, std::optional<std::string> check, bool deliver, bool forgotten);

    template <typename F>
    void onMain(F&& body) const;
    template <typename F>
    void onSample(F&& body) const;
    template <typename F>
    void onFile(F&& body) const;

    std::shared_ptr<const Services> services_;
    Queue sampleQueue_;
    Queue fileQueue_;

    // main
    State state_ = State::idle;
    double timelineShift_ = 0;
    std::optional<Capture> capture_;
    StretchSerial stretchSerial_;
    std::optional<Path> mainDir_;
    ID lastID_;
    CaptureFlow::IDSet ended_;
    CaptureFlow::IDSet behind_;
    std::optional<CaptureFlow::Source> queuedPress_;
    bool answerScheduled_ = false;
    std::optional<Hold> hold_;
    double orbDelay_ = 0;
    std::shared_ptr<Timer> guardTimer_;
    std::unordered_map<ID, LiveCheck, CaptureFlow::IDHash> checks_;
    CaptureFlow::Turns turns_;
    std::unordered_map<ID, std::function<void()>, CaptureFlow::IDHash> waitingTurn_;
    std::optional<Stopping> stopping_;
    StopSerial stopSerial_;
    std::optional<Landing> landing_;
    std::map<StretchSerial, std::optional<Stretches>> lateStops_;
    std::optional<Bar> bar_;
    std::optional<Stretches> stretches_;
    std::optional<StretchSerial> wordsFor_;
    std::vector<std::shared_ptr<Timer>> timers_;  // one-shot timers still armed
    static bool protocolAnnounced_;

    mutable std::mutex phaseLock_;
    CaptureFlow::Phase phaseNow_ = CaptureFlow::Phase::idle;

    // sample queue
    class SampleSide;
    std::unique_ptr<SampleSide> s_;
};

}  // namespace lumra
