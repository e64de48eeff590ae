// The engine's doors to finishing (FinishRun) and to the word race (WordRace), and
// the words of a paused take's stretches.

#include "app/capture/DictationInternal.h"
#include "app/capture/FinishRun.h"
#include "app/capture/WordRace.h"

namespace lumra {

using namespace dictation_detail;
using dictation::Words;

void Dictation::finalize(std::shared_ptr<const Services> services, FinishInput input,
                         std::function<void(Finished)> done) {
    FinishRun::start(std::move(services), std::move(input), std::move(done));
}

void Dictation::heard(std::shared_ptr<const Services> services, const Path& audio,
                      std::shared_ptr<dictation::FileWords> engine, std::shared_ptr<dictation::Live> live,
                      std::function<void(std::optional<Words>, bool, std::string)> done) {
    WordRace::start(std::move(services), audio, std::move(engine), std::move(live), std::move(done));
}

// ---- the words of a paused take's stretches ------------------------------------------------------

std::shared_ptr<Dictation::WordsTask> Dictation::transcribing(const Path& file, std::shared_ptr<WordsTask> after,
                                                              std::shared_ptr<dictation::Live> live) {
    auto task = std::make_shared<WordsTask>();
    auto services = services_;
    auto step = [services, file, live, task](StretchWords soFar) {
        auto engine = services->transcriber ? services->transcriber() : nullptr;
        std::string name = outside(file.filename().string());
        if (!engine) {
            if (live) live->cancel();
            task->complete(std::move(soFar));
            return;
        }
        heard(services, file, engine, live,
              [task, soFar, name, file](std::optional<Words> words, bool isLive, std::string error) mutable {
                  if (words) {
                      Log::write("dictation: stretch " + name + " transcribed (" + std::to_string(words->words.size()) +
                                 " words" + (isLive ? ", live" : "") + ")");
                      soFar[file.filename().string()] = std::move(*words);
                  } else {
                      Log::write("dictation: stretch " + name + " not transcribed: " + outside(error));
                  }
                  task->complete(std::move(soFar));
              });
    };
    if (after) {
        after->whenDone([step](const StretchWords& soFar) {
            Queue::global(QoS::userInitiated).async([step, soFar] { step(soFar); });
        });
    } else {
        Queue::global(QoS::userInitiated).async([step] { step({}); });
    }
    return task;
}

}  // namespace lumra
