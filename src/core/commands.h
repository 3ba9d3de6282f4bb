#pragma once
// The core's commands: the countdown, the presence detector, notifications, invite reminders and
// the camera permission.

#include <memory>

#include "base/command.h"
#include "core/presence.h"
#include "core/timer.h"

namespace velmora {

// The core's process-wide state: the countdown and the detector.
struct CoreState {
  TimerHandle timer;
  std::shared_ptr<PresenceState> presence = std::make_shared<PresenceState>();
};

CommandTable core_commands(CoreState& state);

}  // namespace velmora
