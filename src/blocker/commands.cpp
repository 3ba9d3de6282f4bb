#include "app/command.h"

namespace velmora {

void register_blocker_commands(CommandRegistry&) {}

}  // namespace velmora
