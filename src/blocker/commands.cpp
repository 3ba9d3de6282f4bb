#include "base/command.h"

namespace velmora {

// The PAC server and the system proxy switch; the certificates and the intercepting proxy.
void register_pac_commands(CommandRegistry& registry);
void register_tls_commands(CommandRegistry& registry);

void register_blocker_commands(CommandRegistry& registry) {
  register_pac_commands(registry);
  register_tls_commands(registry);
}

}  // namespace velmora
