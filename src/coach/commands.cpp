#include "app/command.h"

namespace velmora {

void register_coach_commands(CommandRegistry&) {}

}  // namespace velmora
