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
    // Kept for the life of the program (a pointer held only by a static the
    // compiler may drop reads as a leak).
    static Notifications::Observation observation =
        Notifications::shared().observe(WordList::didChange, [refresh](const Notification&) { refresh(); });
    refresh();
}

}  // namespace lumra::DictionaryVocabulary
