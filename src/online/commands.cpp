#include "app/command.h"

namespace velmora {

void register_online_commands(CommandRegistry&) {}

}  // namespace velmora
