#pragma once
// The program's process-wide state: each feature module's servers, handles, flags and held values.
// run() creates one and destroys it, in reverse order of its members, after the shell has ended;
// tests build their own.

#include "blocker/commands.h"
#include "coach/commands.h"
#include "core/commands.h"

namespace velmora {

struct ProgramState {
  CoreState core;
  CoachState coach;
  BlockerState blocker;
};

}  // namespace velmora
