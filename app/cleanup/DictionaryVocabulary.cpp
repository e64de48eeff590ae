#include "app/cleanup/DictionaryVocabulary.h"

#include "app/audio/SphinxTranscriber.h"
#include "app/cleanup/WordList.h"
#include "platform/dispatch/Notifications.h"
#include "platform/dispatch/Queue.h"

namespace lumra::DictionaryVocabulary {

std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& w : WordList::load()) out.push_back(w.word);
    return out;
}

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    SphinxTranscriber::setVocabulary(entries);
    auto refresh = [] { Queue::global(QoS::utility).async([] { SphinxTranscriber::refreshVocabulary(); }); };
    static auto observation =
        new Notifications::Observation(Notifications::shared().observe(WordList::didChange, [refresh](const Notification&) {
            refresh();
        }));
    (void)observation;
    refresh();
}

}  // namespace lumra::DictionaryVocabulary
