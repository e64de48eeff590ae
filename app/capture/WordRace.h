#pragma once
// The race between a take's live words and the transcription of its file:
// live words that are usable and in within the patience win; otherwise the
// file's words, and after a file error the live outcome gets a bounded wait.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/capture/DictationServices.h"

namespace lumra {

struct WordRace {
    static void start(std::shared_ptr<const dictation::Services> services, const std::filesystem::path& audio,
                      std::shared_ptr<dictation::FileWords> engine, std::shared_ptr<dictation::Live> live,
                      std::function<void(std::optional<dictation::Words>, bool live, std::string error)> done);
};

}  // namespace lumra
