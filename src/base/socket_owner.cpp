#include "base/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

namespace velmora {
namespace {

// The kernel's numbers of the TCP states that matter here (include/net/tcp_states.h).
constexpr unsigned char kTimeWait = 6;
constexpr unsigned char kListen = 10;
constexpr unsigned char kNewSynRecv = 12;

std::string system_text(int error) {
  return std::system_category().message(error);
}

Error diagnostics_failed(int error) {
  return fail("the kernel's socket diagnostics failed: " + system_text(error));
}

// Puts `address` into a diagnostics field in network order (an IPv4 address in its first word).
void put(const asio::ip::address& address, __be32 (&field)[4]) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(field, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(field, bytes.data(), bytes.size());
  }
}

// Sends one request for TCP sockets and hands each socket of the kernel's answer to `each`: one
// socket for an exact request, every match for a dump.
Result<void> ask_kernel(const inet_diag_req_v2& request, bool dump,
                        const std::function<void(const inet_diag_msg&)>& each) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return diagnostics_failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The kernel answers within the calls themselves; the limit only keeps an answer that never
  // comes from holding the caller.
  const timeval limit{2, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.body = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0)
    return diagnostics_failed(errno);

  alignas(nlmsghdr) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return diagnostics_failed(errno);
    std::size_t left = static_cast<std::size_t>(received);
    for (const char* at = buffer.data(); left >= sizeof(nlmsghdr);) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(at);
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > left) break;
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == 0 ? Result<void>() : diagnostics_failed(-error->error);
      }
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
        each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
      const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), left);
      at += step;
      left -= step;
    }
    // An exact request is answered in one message, with no end mark after it.
    if (!dump) return {};
  }
}

}  // namespace

Result<uid_t> peer_owner(const asio::ip::tcp::socket& connection) {
  asio::error_code ec;
  const auto local = connection.local_endpoint(ec);
  if (ec) return fail("the connection has no local end: " + ec.message());
  const auto remote = connection.remote_endpoint(ec);
  if (ec) return fail("the connection has no other end: " + ec.message());

  // The other end's socket: its own end is our remote one, and the other way round.
  inet_diag_req_v2 request{};
  request.sdiag_family = remote.address().is_v4() ? AF_INET : AF_INET6;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;
  request.id.idiag_sport = htons(remote.port());
  request.id.idiag_dport = htons(local.port());
  put(remote.address(), request.id.idiag_src);
  put(local.address(), request.id.idiag_dst);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  std::optional<uid_t> owner;
  auto asked = ask_kernel(request, false, [&](const inet_diag_msg& found) {
    // The kernel may answer with a listener or with what is left of a closed connection when the
    // end itself is gone: neither tells who holds that end.
    if (found.idiag_state == kListen || found.idiag_state == kTimeWait ||
        found.idiag_state == kNewSynRecv || found.id.idiag_sport != request.id.idiag_sport ||
        found.id.idiag_dport != request.id.idiag_dport)
      return;
    owner = found.idiag_uid;
  });
  if (!asked) return fail(asked.error());
  if (!owner) return fail("the other end of the connection is gone");
  return *owner;
}

Result<std::optional<uid_t>> loopback_listener_owner(std::uint16_t port) {
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = 1U << kListen;
  // A listener on 127.0.0.1 takes the port's loopback connections before one on every address.
  std::optional<uid_t> on_loopback, on_every_address;
  auto asked = ask_kernel(request, true, [&](const inet_diag_msg& found) {
    if (found.id.idiag_sport != htons(port)) return;
    if (found.id.idiag_src[0] == htonl(INADDR_LOOPBACK)) on_loopback = found.idiag_uid;
    if (found.id.idiag_src[0] == htonl(INADDR_ANY)) on_every_address = found.idiag_uid;
  });
  if (!asked) return fail(asked.error());
  return on_loopback ? on_loopback : on_every_address;
}

}  // namespace velmora
