#pragma once
// One live transcription per recorded stretch of a take, its outcome and the
// verdict on whether its words can be used.
//
// The capture engine: live = engine->live(locale, onStart); live->setOnWords(…);
// live->start(); live->append(buffer) for every buffer written to the file (sample
// queue only); at the file's close live->finish(appendedFrames); then waits at most
// LiveTranscript::patience for the ending's result and checks its verdict.
// cancel() wherever a take is discarded, aborted or replaced.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/audio/LiveFeed.h"
#include "app/startup/Transcript.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

struct LiveVerdict {
    enum class Kind { use, fileInstead };
    Kind kind = Kind::use;
    std::string reason;  // fileInstead only

    static LiveVerdict use() { return {Kind::use, {}}; }
    static LiveVerdict fileInstead(std::string why) { return {Kind::fileInstead, std::move(why)}; }
    bool isUse() const { return kind == Kind::use; }
    bool operator==(const LiveVerdict&) const = default;
};

struct LiveOutcome {
    std::optional<Transcript> transcript;
    std::optional<std::string> error;
    LiveFeed::Notes notes;
    LiveFeed::Fed fed;
    std::int64_t appended = 0;
    double seconds = 0;  // from finish() until the result was there

    LiveVerdict verdict() const;
};

// A final recognized phrase with its words, on the fed audio's time line.
struct LiveFinal {
    double start = 0, end = 0;
    std::string text;
    std::vector<Transcript::Word> words;
    // Seconds of silence heard after each word inside the phrase, when the
    // recognizer measured them (empty otherwise): the words' own times put
    // part of a pause into the words around it.
    std::vector<double> silences;
    // A live phrase's take so far, written whole as the stop would write it,
    // only the last phrase's end judged on its closing silence alone: the
    // sentences before it are as final as anything heard before the stop.
    // Empty where the recognizer gives phrases only.
    std::string takeSoFar;
    // An earlier phrase heard again: only its take so far is new (no phrase
    // of its own, no more voice heard).
    bool revised = false;
};

// The recognizer a live transcription drives (the real one wraps the on-device
// decoder; tests script one).
class LiveAnalyzer {
public:
    virtual ~LiveAnalyzer() = default;
    virtual PcmFormat format() const = 0;
    // Starts consuming `inputs` on its own thread; every final phrase goes to
    // onFinal as it is recognized, from that thread (or, revised, from
    // another of the recognizer's, one call at a time).
    virtual bool start(std::shared_ptr<AnalyzerInputs> inputs, std::function<void(const LiveFinal&)> onFinal,
                       std::string& error) = 0;
    // Waits until every input is consumed; all final phrases in order.
    virtual bool finalize(std::vector<LiveFinal>& finals, std::string& error) = 0;
    // Stops at once, dropping what is not analyzed yet.
    virtual void cancelNow() = 0;
};

// What a live transcription needs of its engine.
class LiveBackend {
public:
    virtual ~LiveBackend() = default;
    virtual std::string engineName() const = 0;
    virtual std::vector<std::string> supportedLocales() = 0;
    // Builds the recognizer for the locale, checking the model is installed
    // (never downloading one). nullptr with the reason on failure.
    virtual std::unique_ptr<LiveAnalyzer> makeAnalyzer(const std::string& locale, std::string& error) = 0;
};

// The handle of a live transcription's ending: its result is the outcome, or
// nullopt when the transcription was cancelled.
class LiveEnding {
public:
    using Result = std::optional<LiveOutcome>;
    // Waits up to `seconds` (real time). nullopt: not there yet.
    std::optional<Result> wait(double seconds) const;
    std::optional<Result> result() const;  // without waiting
    bool isDone() const;
    // Runs `handler` on `queue` once the result is there (at once if it is).
    void whenDone(Queue queue, std::function<void(const Result&)> handler);
    // Runs `handler` on the thread that resolves the ending (at once, on this
    // thread, if it is resolved already). The handler must not block.
    void whenResolved(std::function<void(const Result&)> handler);

    void resolve(Result result);  // used by LiveTranscript

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<Result> result_;
    std::vector<std::pair<Queue, std::function<void(const Result&)>>> waiters_;
    std::vector<std::function<void(const Result&)>> direct_;
};

class LiveTranscript : public std::enable_shared_from_this<LiveTranscript> {
public:
    static constexpr double patience = 0.6;  // seconds the engine waits for the outcome

    static std::shared_ptr<LiveTranscript> make(std::optional<std::string> locale, std::size_t limit,
                                                std::function<void(double)> onStart,
                                                std::shared_ptr<LiveBackend> backend);
    ~LiveTranscript();

    // Called for each final phrase (no arguments) / with the take's words so
    // far as written (each call's text replaces the last one's) and the
    // locale identifier; from the recognizer's thread, never the main thread.
    void setOnWords(std::function<void()> handler);
    void setOnText(std::function<void(const std::string& text, const std::string& locale)> handler);

    void start();
    void append(const AudioBuffer& buffer);  // sample queue only
    // Closes the feed; repeated calls return the same handle.
    std::shared_ptr<LiveEnding> finish(std::int64_t appended);
    // The handle made by finish(), or null before it.
    std::shared_ptr<LiveEnding> outcome() const;
    // Gives the words up; safe more than once and after the end.
    void cancel();

    static LiveVerdict verdict(const std::optional<std::string>& error, bool gap, bool formatChanged, bool behind,
                               std::int64_t fed, std::int64_t appended, const std::optional<std::string>& text);

    const LiveFeed& feed() const { return *feed_; }

private:
    struct Heard {
        std::optional<Transcript> transcript;
        std::optional<std::string> error;
        LiveFeed::Fed fed;
    };
    LiveTranscript(std::optional<std::string> locale, std::size_t limit, std::function<void(double)> onStart,
                   std::shared_ptr<LiveBackend> backend);
    // The work, on the runner's thread. It lets go of the transcription while
    // it pumps audio, so one that is dropped unfinished ends its work.
    static std::optional<Heard> hear(std::shared_ptr<LiveTranscript> self);
    // Resolves the ending once both the runner's result and finish() are in.
    void settleLocked();

    std::shared_ptr<LiveFeed> feed_;
    std::optional<std::string> requested_;
    std::size_t limit_;
    std::function<void(double)> onStart_;
    std::shared_ptr<LiveBackend> backend_;

    mutable std::mutex lock_;
    bool started_ = false;
    std::optional<Heard> heard_;
    std::shared_ptr<LiveEnding> ending_;
    LiveFeed::Notes endNotes_;
    std::int64_t appended_ = 0;
    double finishedAt_ = 0;  // steady seconds at finish()
    bool cancelled_ = false;
    LiveAnalyzer* analyzer_ = nullptr;  // while the runner holds one
    std::function<void()> wordsHeard_;
    std::function<void(const std::string&, const std::string&)> textHeard_;
};

}  // namespace lumra
