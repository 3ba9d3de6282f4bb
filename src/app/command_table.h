#pragma once
// The commands the pages can call: the program's own and every feature module's rows, composed
// into one table. Sync commands run on the UI thread inside the request; async ones run on the
// shared runtime and reply when they end.

#include "app/program_state.h"
#include "base/command.h"

namespace velmora {

// The rows bind their bodies to `state`, which must outlive the table.
CommandTable compose_commands(ProgramState& state);

}  // namespace velmora
