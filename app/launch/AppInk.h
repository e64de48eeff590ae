#pragma once
// The ink desk of the running app, fed by the capture engine and following
// its states (the pen starts and leaves with each take).

#include <memory>

#include "app/capture/Dictation.h"
#include "app/ink/ui/InkDesk.h"

namespace lumra::wiring {

InkDesk& startInkDesk(std::shared_ptr<Dictation> engine);

}  // namespace lumra::wiring
