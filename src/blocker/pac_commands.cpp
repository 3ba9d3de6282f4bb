#include "app/command.h"

namespace velmora {

void register_pac_commands(CommandRegistry&) {}

}  // namespace velmora
