#pragma once
// The orb the running app shows: the floating panel of the orb's views, made
// once after the toolkit is up and handed to the capture engine.

#include <memory>

#include "app/orb/VoiceSphere.h"

namespace lumra::wiring {

std::shared_ptr<VoiceSphere> appOrb();

}  // namespace lumra::wiring
