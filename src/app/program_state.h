#pragma once
// The program's process-wide state: each feature module's servers, handles, flags and held values.
// run() creates one and destroys it, in reverse order of its members, after the shell has ended;
// tests build their own. Whatever runs on the shell's runtime is stopped by the exit steps, while
// the runtime still exists: what is left here at the end holds nothing that runs.

#include <memory>

#include "app/coaching_services.h"
#include "blocker/commands.h"
#include "coach/commands.h"
#include "core/commands.h"
#include "online/commands.h"
#include "reminders/context.h"

namespace velmora {

struct ProgramState {
  CoreState core;
  CoachState coach;
  OnlineState online;
  BlockerState blocker;
  reminders::Context reminders{std::make_shared<SystemClock>(), default_coaching_services()};
};

}  // namespace velmora
