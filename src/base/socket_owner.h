#pragma once
// Which account owns a TCP socket of this machine, as the kernel's socket diagnostics tell it.
// The loopback interface is open to every account on the machine: a local server that acts on what
// a client sends (the sign-in's redirect), or a check that a local port is served by the user's own
// program, must tell the user's sockets from another account's.

#include <sys/types.h>

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace velmora {

// The account that owns the other end of `connection`, a TCP connection within this machine. Fails
// when the kernel cannot tell (its diagnostics are refused, or that end is gone).
Result<uid_t> peer_owner(const asio::ip::tcp::socket& connection);

// The account whose socket listens on 127.0.0.1:`port` (or on every IPv4 address at that port);
// empty when nothing listens there.
Result<std::optional<uid_t>> loopback_listener_owner(std::uint16_t port);

}  // namespace velmora
