#pragma once
// Finishes captures the app did not finish (a quit or a crash between the
// recording and the end of finishing): at launch every capture folder whose
// meta.json has a text "session" and no "sessionReady" true is queued, oldest
// first, and processed one at a time. A dictation goes to the capture engine's
// finishing path (a hook the app sets; this library does not know the engine);
// a capture with video is transcribed from its "video.mp4" here.

#include <deque>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace lumra {

class TranscriptionQueue {
public:
    struct Hooks {
        // The engine's finishing path for a dictation folder, delivering nothing.
        // Must call done() exactly once, from any thread, when finishing ended.
        std::function<void(const std::filesystem::path& dir, std::function<void()> done)> finalizeDictation;
        // Finishes session.json of a capture with video; false on failure.
        std::function<bool(const std::filesystem::path& dir)> finishSession;
        // Writes the capture's index.html; the result is not used.
        std::function<bool(const std::filesystem::path& dir)> writePage;
        // Ids of the agents listening now; "target" is matched exactly against them.
        std::function<std::vector<std::string>()> liveAgents;
        std::function<void(const std::string& agentId, const std::filesystem::path& dir)> wakeAgent;
        // The "transcriptLocale" setting (nullopt = automatic).
        std::function<std::optional<std::string>()> transcriptLocale;
    };

    static constexpr const char* activityNotification = "app.lumra.Lumra.transcription";  // payload: bool busy
    static constexpr const char* sessionError =
        "session.json could not be finished — read transcript.json and video.mp4 directly";

    static TranscriptionQueue& shared();
    // Set by the app at launch before recoverUnfinished. Any thread.
    void setHooks(Hooks hooks);

    // Synchronous, any thread except the queue's own: logs and enqueues each
    // unfinished capture of the library, oldest first; the work happens later.
    void recoverUnfinished(const std::filesystem::path& library);
    // Any thread; returns at once.
    void enqueue(const std::filesystem::path& recordingDir);

    bool isBusy() const;  // a folder is being processed or waits; never waits itself
    static bool isDictation(const std::filesystem::path& dir);

    // A private queue for tests (the shared one uses "app.lumra.Lumra.transcription-queue").
    explicit TranscriptionQueue(std::string label, Hooks hooks = {});

private:
    void add(const std::filesystem::path& dir);
    void drain();
    void process(const std::filesystem::path& dir, std::function<void()> done);
    void processVideo(const std::filesystem::path& dir);
    void transcribe(const std::filesystem::path& dir, const std::filesystem::path& audio);
    static void postActivity(bool busy);
    Hooks hooks() const;

    Queue queue_;
    mutable std::mutex hooksLock_;
    Hooks hooks_;
    // Touched only on queue_.
    std::deque<std::filesystem::path> pending_;
    bool running_ = false;
    std::atomic<bool> busy_{false};  // mirrors the busy notifications, for any thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct PickHold {
    // Lifts every "awaitingPick" true of the library's captures (nobody is left
    // to pick after a restart) and logs one line for each. Synchronous.
    static void liftAbandoned(const std::filesystem::path& library);
};

}  // namespace lumra
