#pragma once
// One client connection of the intercepting proxy: read the request head, decide, and answer with
// the block page inside TLS, relay to the real server, or answer plain HTTP.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/acceptor.h"
#include "blocker/cert_openssl.h"
#include "blocker/mitm_request.h"

namespace velmora {

inline constexpr std::string_view kMitmLogTarget = "velmora_lib::script::test_mitm";

// How long a client has to send its request head: on the plain connection (then it is dropped),
// and inside a blocked tunnel (then it is answered all the same). Generous, so that a connection
// a browser opened ahead of time is normally used, or closed by the browser, before the proxy
// gives up on it.
inline constexpr std::chrono::milliseconds kTunnelHeadDeadline{30000};

// How long each stage of a connection may take before the connection is dropped: the request
// head, each TLS handshake, and the upstream's name lookup and connect. A blocked tunnel waits
// up to `tunnel_head` for the request inside it and is then answered all the same. Past the
// handshakes an allowed tunnel lasts as long as its two ends keep it. A client that connects and
// sends nothing is held back `defer_accept` before the listener takes it.
struct MitmLimits {
  std::chrono::milliseconds head{kTunnelHeadDeadline};
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds tunnel_head{kTunnelHeadDeadline};
  std::chrono::seconds defer_accept{5};
};

// What every connection of one run of the proxy shares, read-only: the blocked domains (never
// changed once built), the server context with the issued certificate, and the client context
// that verifies the real servers.
struct MitmRun {
  BlockedDomains domains;
  SslCtxPtr server;
  SslCtxPtr client;
  MitmLimits limits;
};

// An error with the chain of causes that led to it.
struct ConnectionError {
  std::string message;
  std::vector<std::string> causes;
  // The message, then ": " and each cause in order.
  std::string text() const;
};

// Serves one accepted connection to its end; the client connection is closed when it returns.
// `head_arrived` is told once the request head has been read.
asio::awaitable<std::optional<ConnectionError>> handle_mitm_connection(
    asio::ip::tcp::socket client, std::string client_address, std::shared_ptr<const MitmRun> run,
    HeadArrived head_arrived);

// "address:port", an IPv6 address in square brackets.
std::string client_address_text(const asio::ip::tcp::endpoint& endpoint);

// The local date and time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();
std::string format_local_timestamp(std::time_t time);

}  // namespace velmora
