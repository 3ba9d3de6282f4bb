#include "app/command.h"

namespace velmora {

void register_core_commands(CommandRegistry&) {}

}  // namespace velmora
