#include "app/audio/LiveTranscript.h"

#include <chrono>
#include <thread>

#include "app/audio/SphinxTranscriber.h"
#include "app/audio/Transcriber.h"

namespace lumra {

namespace {

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

// ---------------------------------------------------------------- verdict

LiveVerdict LiveTranscript::verdict(const std::optional<std::string>& error, bool gap, bool formatChanged, bool behind,
                                    std::int64_t fed, std::int64_t appended, const std::optional<std::string>& text) {
    if (error) return LiveVerdict::fileInstead(*error);
    if (formatChanged) return LiveVerdict::fileInstead("the audio format changed");
    if (gap) return LiveVerdict::fileInstead("a gap in the audio");
    if (behind) return LiveVerdict::fileInstead("behind");
    if (fed != appended)
        return LiveVerdict::fileInstead("heard " + std::to_string(fed) + " of " + std::to_string(appended) + " frames");
    if (!text || blank(*text)) return LiveVerdict::fileInstead("no words");
    return LiveVerdict::use();
}

LiveVerdict LiveOutcome::verdict() const {
    std::optional<std::string> why = error;
    if (!why) why = notes.error;
    if (!why) why = fed.error;
    std::optional<std::string> text;
    if (transcript) text = transcript->text;
    return LiveTranscript::verdict(why, notes.gap, notes.formatChanged, notes.behind || fed.behind, fed.frames,
                                   appended, text);
}

// ---------------------------------------------------------------- ending

std::optional<LiveEnding::Result> LiveEnding::wait(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return result_.has_value(); });
    return result_;
}

std::optional<LiveEnding::Result> LiveEnding::result() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
}

bool LiveEnding::isDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_.has_value();
}

void LiveEnding::whenDone(Queue queue, std::function<void(const Result&)> handler) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!result_) {
        waiters_.emplace_back(std::move(queue), std::move(handler));
        return;
    }
    Result r = *result_;
    lock.unlock();
    queue.async([handler = std::move(handler), r = std::move(r)] { handler(r); });
}

void LiveEnding::whenResolved(std::function<void(const Result&)> handler) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!result_) {
        direct_.push_back(std::move(handler));
        return;
    }
    Result r = *result_;
    lock.unlock();
    handler(r);
}

void LiveEnding::resolve(Result result) {
    std::vector<std::pair<Queue, std::function<void(const Result&)>>> waiters;
    std::vector<std::function<void(const Result&)>> direct;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result_) return;
        result_ = std::move(result);
        waiters.swap(waiters_);
        direct.swap(direct_);
        cv_.notify_all();
    }
    for (auto& handler : direct) handler(*result_);
    for (auto& [queue, handler] : waiters) {
        Result r = *result_;
        queue.async([handler = std::move(handler), r = std::move(r)] { handler(r); });
    }
}

// ---------------------------------------------------------------- transcript

std::shared_ptr<LiveTranscript> LiveTranscript::make(std::optional<std::string> locale, std::size_t limit,
                                                     std::function<void(double)> onStart,
                                                     std::shared_ptr<LiveBackend> backend) {
    return std::shared_ptr<LiveTranscript>(
        new LiveTranscript(std::move(locale), limit, std::move(onStart), std::move(backend)));
}

LiveTranscript::LiveTranscript(std::optional<std::string> locale, std::size_t limit,
                               std::function<void(double)> onStart, std::shared_ptr<LiveBackend> backend)
    : feed_(std::make_shared<LiveFeed>(limit)),
      requested_(std::move(locale)),
      limit_(limit),
      onStart_(std::move(onStart)),
      backend_(std::move(backend)) {}

LiveTranscript::~LiveTranscript() {
    // Dropped without a cancel: the runner's pump ends, and a waiter hears "none".
    feed_->stop();
    if (ending_) ending_->resolve(std::nullopt);
}

void LiveTranscript::setOnWords(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(lock_);
    wordsHeard_ = std::move(handler);
}

void LiveTranscript::setOnText(std::function<void(const std::string&, const std::string&)> handler) {
    std::lock_guard<std::mutex> lock(lock_);
    textHeard_ = std::move(handler);
}

void LiveTranscript::start() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (started_ || cancelled_) return;
        started_ = true;
    }
    // The runner blocks on the feed, so it gets a thread of its own; it holds
    // the live transcription until it ends.
    std::weak_ptr<LiveTranscript> weak = shared_from_this();
    std::thread([self = shared_from_this(), weak]() mutable {
        std::optional<Heard> heard = hear(std::move(self));
        auto back = weak.lock();
        if (!heard || !back) return;
        std::lock_guard<std::mutex> lock(back->lock_);
        back->heard_ = std::move(*heard);
        back->settleLocked();
    }).detach();
}

void LiveTranscript::append(const AudioBuffer& buffer) { feed_->append(buffer); }

std::shared_ptr<LiveEnding> LiveTranscript::finish(std::int64_t appended) {
    start();
    LiveFeed::Notes notes = feed_->end();
    std::lock_guard<std::mutex> lock(lock_);
    if (ending_) return ending_;
    ending_ = std::make_shared<LiveEnding>();
    endNotes_ = notes;
    appended_ = appended;
    finishedAt_ = steadyNow();
    if (!started_) {
        ending_->resolve(std::nullopt);  // cancelled before it ever ran
        return ending_;
    }
    settleLocked();
    return ending_;
}

std::shared_ptr<LiveEnding> LiveTranscript::outcome() const {
    std::lock_guard<std::mutex> lock(lock_);
    return ending_;
}

void LiveTranscript::cancel() {
    std::shared_ptr<LiveEnding> ending;
    {
        std::lock_guard<std::mutex> lock(lock_);
        cancelled_ = true;
        ending = ending_;
        if (analyzer_) analyzer_->cancelNow();
    }
    feed_->stop();
    if (ending) ending->resolve(std::nullopt);
}

void LiveTranscript::settleLocked() {
    if (!ending_ || !heard_ || ending_->isDone()) return;
    if (cancelled_) {
        ending_->resolve(std::nullopt);
        return;
    }
    LiveOutcome outcome;
    outcome.transcript = heard_->transcript;
    outcome.error = heard_->error;
    outcome.notes = endNotes_;
    outcome.fed = heard_->fed;
    outcome.appended = appended_;
    outcome.seconds = steadyNow() - finishedAt_;
    ending_->resolve(std::move(outcome));
}

std::optional<LiveTranscript::Heard> LiveTranscript::hear(std::shared_ptr<LiveTranscript> self) {
    const double t0 = steadyNow();
    const std::shared_ptr<LiveFeed> feed = self->feed_;
    auto fail = [&](std::string why) {
        feed->stop();
        return Heard{std::nullopt, std::move(why), LiveFeed::Fed{}};
    };
    if (!self->backend_) return fail("no live transcription engine");
    const std::string locale = Transcribers::resolveLocale(self->requested_, self->backend_->supportedLocales());
    std::string error;
    std::unique_ptr<LiveAnalyzer> analyzer = self->backend_->makeAnalyzer(locale, error);
    if (!analyzer) return fail(error.empty() ? "the recognizer could not be made" : error);
    const PcmFormat format = analyzer->format();
    if (!format.valid()) return fail(TranscriberError::audioFormat().message());
    {
        std::lock_guard<std::mutex> lock(self->lock_);
        if (self->cancelled_) {
            feed->stop();
            return Heard{std::nullopt, "cancelled", LiveFeed::Fed{}};
        }
    }
    auto inputs = std::make_shared<AnalyzerInputs>(self->limit_);
    std::weak_ptr<LiveTranscript> weak = self;
    // The recognizer's thread only: the phrases so far, for one that gives no take of its own.
    auto joined = std::make_shared<std::string>();
    const bool started = analyzer->start(
        inputs,
        [weak, locale, joined](const LiveFinal& final) {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> words;
            std::function<void(const std::string&, const std::string&)> text;
            {
                std::lock_guard<std::mutex> lock(self->lock_);
                words = self->wordsHeard_;
                text = self->textHeard_;
            }
            if (final.revised) {
                if (text && !final.takeSoFar.empty()) text(final.takeSoFar, locale);
                return;
            }
            const auto first = final.text.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) return;
            const auto last = final.text.find_last_not_of(" \t\r\n");
            const std::string piece = final.text.substr(first, last - first + 1);
            *joined += (joined->empty() ? "" : " ") + piece;
            if (words) words();
            if (text) text(final.takeSoFar.empty() ? *joined : final.takeSoFar, locale);
        },
        error);
    if (!started) {
        inputs->finish();
        return fail(error.empty() ? "the recognizer did not start" : error);
    }
    {
        // Published only once started, so a cancel never races the start.
        std::lock_guard<std::mutex> lock(self->lock_);
        if (self->cancelled_) analyzer->cancelNow();
        else self->analyzer_ = analyzer.get();
    }
    if (self->onStart_) self->onStart_(steadyNow() - t0);

    // Pumping waits for the take's audio; the transcription is not held meanwhile.
    self.reset();
    LiveFeed::Fed fed = feed->run(*inputs, format);
    self = weak.lock();
    if (!self) {
        analyzer->cancelNow();
        return std::nullopt;
    }

    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(self->lock_);
        cancelled = self->cancelled_;
    }
    auto release = [&] {
        std::lock_guard<std::mutex> lock(self->lock_);
        self->analyzer_ = nullptr;
    };
    if (cancelled || fed.error) {
        analyzer->cancelNow();
        release();
        return Heard{std::nullopt, fed.error ? fed.error : std::optional<std::string>("cancelled"), fed};
    }
    std::vector<LiveFinal> finals;
    const bool finalized = analyzer->finalize(finals, error);
    release();
    if (!finalized) return Heard{std::nullopt, error.empty() ? "the recognizer failed" : error, fed};
    Transcript transcript = SphinxTranscriber::transcript(finals, locale, static_cast<double>(fed.out) / format.sampleRate,
                                                          self->backend_->engineName());
    return Heard{std::move(transcript), std::nullopt, fed};
}

}  // namespace lumra
