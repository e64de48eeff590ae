#pragma once
// The finishing run of one capture folder: joins a paused take's stretches,
// takes its words (live or the file's), cleans and shapes them, writes every
// file of the capture, finishes its session and page and stamps meta.json
// once more. Runs off the main queue behind the folder's FinishGate.

#include <functional>
#include <memory>

#include "app/capture/Dictation.h"

namespace lumra {

struct FinishRun {
    static void start(std::shared_ptr<const dictation::Services> services, Dictation::FinishInput input,
                      std::function<void(Dictation::Finished)> done);
};

}  // namespace lumra
