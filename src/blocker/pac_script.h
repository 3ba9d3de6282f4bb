#pragma once
// The proxy auto-configuration file: a FindProxyForURL function that sends the blocked hosts to
// the intercepting proxy on the loopback interface (falling back to a direct connection) and every
// other host direct.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// The PAC text for these domains and this proxy port. It begins with a line feed and ends with
// the closing brace. A host is blocked when it equals a listed domain or is a subdomain of one,
// ignoring case; empty entries are left out, since they would match nothing useful.
std::string build_pac_script(const std::vector<std::string>& blocked_domains,
                             std::uint16_t proxy_port);

}  // namespace velmora
