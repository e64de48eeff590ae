#include "app/capture/WordRace.h"

#include "app/capture/DictationInternal.h"

namespace lumra {

using namespace dictation_detail;
using dictation::Words;

namespace {

// The race between the live outcome and the file's words. Every arrival
// decides under the lock and acts (callbacks, cancelling the live words)
// after releasing it, since a live transcription may answer from within cancel().
struct Race : std::enable_shared_from_this<Race> {
    std::shared_ptr<const dictation::Services> services;
    std::filesystem::path audio;
    std::shared_ptr<dictation::FileWords> engine;
    std::shared_ptr<dictation::Live> live;
    std::function<void(std::optional<Words>, bool, std::string)> done;

    std::mutex mutex;
    bool over = false;
    bool fileStarted = false;
    bool liveJudged = false;
    std::optional<std::string> fileError;
    std::shared_ptr<Timer> patience;
    std::shared_ptr<Timer> bound;
    std::shared_ptr<std::atomic<bool>> fileCancelled = std::make_shared<std::atomic<bool>>(false);

    struct Act {
        bool startFile = false;
        bool cancelLive = false;
        bool cancelFile = false;
        std::vector<std::string> lines;
        std::function<void()> finish;
    };

    void perform(Act act) {
        for (auto& line : act.lines) Log::write(line);
        if (act.cancelLive && live) live->cancel();
        if (act.cancelFile) fileCancelled->store(true);
        if (act.startFile) {
            auto self = shared_from_this();
            Queue::global(QoS::userInitiated).async([self] {
                std::string error;
                auto words = self->engine->transcribeCancellable(self->audio, error, self->fileCancelled);
                self->fileArrived(std::move(words), error);
            });
        }
        if (act.finish) act.finish();
        // Once decided, let go of the live words: their pending answer would
        // otherwise hold this race (and it them) for good.
        std::lock_guard lock(mutex);
        if (over) live.reset();
    }

    // Under the lock: ends the race with a result, once.
    std::function<void()> finishWith(std::optional<Words> w, bool isLive, std::string error) {
        over = true;
        auto callback = std::move(done);
        done = nullptr;
        auto timers = std::make_pair(patience, bound);
        return [callback, w = std::move(w), isLive, error, timers]() mutable {
            if (timers.first) timers.first->cancel();
            if (timers.second) timers.second->cancel();
            if (callback) callback(std::move(w), isLive, std::move(error));
        };
    }

    void late() {
        Act act;
        {
            std::lock_guard lock(mutex);
            if (over) return;
            if (!fileStarted && !liveJudged) act.startFile = fileStarted = true;
        }
        perform(std::move(act));
    }

    void liveArrived(std::optional<dictation::LiveResult> outcome) {
        Act act;
        {
            std::lock_guard lock(mutex);
            if (over) return;
            std::optional<std::string> reason =
                outcome ? outcome->fileInstead : std::optional<std::string>("cancelled");
            if (!reason && outcome->transcript) {
                Words w = *outcome->transcript;
                if (services->audioDuration)
                    if (auto d = services->audioDuration(audio)) w.duration = *d;
                act.lines.push_back(fmt::format("dictation: live words used (+{:.0f}ms)", outcome->seconds * 1000));
                // The file's decode already under way has lost: stop it rather
                // than let it run to its end beside the next take.
                if (fileStarted) {
                    act.cancelFile = true;
                    act.lines.push_back("dictation: file words cancelled");
                }
                act.finish = finishWith(std::move(w), true, {});
            } else {
                if (!reason && outcome && outcome->error) reason = *outcome->error;
                if (!reason) reason = "no words";
                act.lines.push_back("dictation: live words not used: " + outside(*reason));
                liveJudged = true;
                if (fileError) act.finish = finishWith(std::nullopt, false, *fileError);
                else if (!fileStarted) act.startFile = fileStarted = true;
            }
        }
        perform(std::move(act));
    }

    void fileArrived(std::optional<Words> words, const std::string& error) {
        Act act;
        {
            std::lock_guard lock(mutex);
            if (over) return;
            if (words) {
                if (!liveJudged) {
                    act.cancelLive = true;
                    act.lines.push_back("dictation: live words not used: late");
                }
                act.finish = finishWith(std::move(words), false, {});
            } else if (liveJudged) {
                act.finish = finishWith(std::nullopt, false, error);
            } else {
                // The live words may still prove usable; the file's error waits
                // for them, but not for ever.
                fileError = error;
                std::weak_ptr<Race> weak = shared_from_this();
                bound = Timer::once(Queue::global(QoS::userInitiated), Dictation::liveAfterFileError, [weak] {
                    if (auto self = weak.lock()) self->overdue();
                });
            }
        }
        perform(std::move(act));
    }

    void overdue() {
        Act act;
        {
            std::lock_guard lock(mutex);
            if (over || liveJudged || !fileError) return;
            act.cancelLive = true;
            act.lines.push_back("dictation: live words not in after the file failed");
            act.finish = finishWith(std::nullopt, false, *fileError);
        }
        perform(std::move(act));
    }
};
}  // namespace

void WordRace::start(std::shared_ptr<const dictation::Services> services, const std::filesystem::path& audio,
                      std::shared_ptr<dictation::FileWords> engine, std::shared_ptr<dictation::Live> live,
                      std::function<void(std::optional<Words>, bool, std::string)> done) {
    if (!live || !live->hasOutcome()) {
        if (live) live->cancel();
        Queue::global(QoS::userInitiated).async([engine, audio, done] {
            std::string error;
            auto words = engine->transcribe(audio, error);
            done(std::move(words), false, error);
        });
        return;
    }
    auto race = std::make_shared<Race>();
    race->services = std::move(services);
    race->audio = audio;
    race->engine = std::move(engine);
    race->live = live;
    race->done = std::move(done);
    {
        std::lock_guard lock(race->mutex);
        std::weak_ptr<Race> weak = race;
        race->patience = Timer::once(Queue::global(QoS::userInitiated), Dictation::livePatience, [weak] {
            if (auto r = weak.lock()) r->late();
        });
    }
    live->whenOutcome([race](std::optional<dictation::LiveResult> outcome) { race->liveArrived(std::move(outcome)); });
}

}  // namespace lumra
