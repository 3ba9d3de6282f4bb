#include "app/command.h"

namespace velmora {

void register_tls_commands(CommandRegistry&) {}

}  // namespace velmora
