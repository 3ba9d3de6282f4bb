#pragma once
// What the intercepting proxy decides from a client's first bytes, without any socket: where the
// request head ends, which host it asks for, whether that host is blocked, and the fixed replies.
// The connection handler feeds it bytes; tests call it the same way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora {

using BlockedDomains = std::unordered_set<std::string>;

// Reading the head: pieces of at most kHeadPiece bytes, stopping at the first "\r\n\r\n" or once
// more than kHeadLimit bytes have arrived without one.
inline constexpr size_t kHeadPiece = 1024;
inline constexpr size_t kHeadLimit = 65536;
inline constexpr size_t kHeadInitialCapacity = 8192;

// True when the buffer holds a whole head, or as much as will be read.
bool head_complete(std::string_view buffer);

struct RequestHead {
  std::string text;        // the head's bytes as UTF-8 (invalid sequences replaced)
  std::string early_data;  // bytes after the first "\r\n\r\n"
};
RequestHead split_head(std::string_view buffer);

enum class Route {
  ConnectWithoutTarget,  // "CONNECT" with nothing after it: close, send nothing
  ConnectBlocked,
  ConnectAllowed,
  PlainBlocked,
  PlainRefused,  // not blocked, or no host at all
};

struct Decision {
  Route route;
  std::string host;    // lower case, without port; empty when none was found
  std::string target;  // CONNECT only: the second word as sent
};

bool is_blocked(std::string_view host, const BlockedDomains& domains);

// The host a CONNECT target names, and the host of a plain request's Host line.
std::string connect_host(std::string_view target);
std::optional<std::string> plain_http_host(std::string_view head_text);

// Classifies the head and runs the block test.
Decision decide(std::string_view head_text, const BlockedDomains& domains);

// The fixed replies, byte for byte.
inline constexpr std::string_view kTunnelAccepted = "HTTP/1.1 200 Connection Established\r\n\r\n";
inline constexpr std::string_view kUpstreamFailurePage =
    "<html><body><h1>502 Bad Gateway</h1><p>Failed to connect to upstream.</p></body></html>";
inline constexpr std::string_view kPlainBlockPage = "<html><body><h1>Blocked</h1></body></html>";
inline constexpr std::string_view kPlainRefusal =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
std::string block_answer_head(size_t page_length);
std::string upstream_failure_head();
std::string plain_block_answer();

}  // namespace velmora
