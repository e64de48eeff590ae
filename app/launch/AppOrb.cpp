#include "app/launch/AppOrb.h"

#include "app/orb/ui/FloatingOrb.h"

namespace lumra::wiring {

std::shared_ptr<VoiceSphere> appOrb() { return std::make_shared<FloatingOrb>(); }

}  // namespace lumra::wiring
