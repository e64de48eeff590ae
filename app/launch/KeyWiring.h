#pragma once
// The keys and the pen of the running app: the hot keys, the listener and
// what it draws with, the desktop's shortcuts, the tool's key commands and
// what the welcome and Settings say about this session's keys.

#include <memory>

#include "app/launch/AppLaunch.h"
#include "app/launch/AppParts.h"
#include "app/launch/SingleInstance.h"

namespace lumra::wiring {

// The launch step that binds the keys and starts the listener.
void keySteps(AppParts& parts, AppLaunch::Steps& steps, std::weak_ptr<VoiceSphere> orb);
// Once the engine runs: the session's key facts and the tool's commands.
void sessionKeys(AppParts& parts, SingleInstance& instance);

}  // namespace lumra::wiring
