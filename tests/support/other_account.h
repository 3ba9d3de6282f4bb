#pragma once
// Another account of the machine (uid and gid 65534) as a client or a server on loopback, in a
// forked child of the test: what a local attacker can do. Only root can change its account, so the
// tests that need one skip elsewhere.
//
// The test process has threads, so the child keeps to calls that are safe after a fork (no
// allocation, no locks): raw system calls on buffers made before the fork.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmora::testing {

inline constexpr uid_t kOtherAccount = 65534;

// Why a test of another account cannot run here; empty when it can.
inline std::string other_account_unavailable() {
  return ::geteuid() == 0 ? "" : "only root can act as another account (uid 65534)";
}

namespace detail {

// In the child: becomes the other account, for good. Raw calls: the library's own wrappers would
// try to reach the parent's other threads.
inline bool become_other_account() {
  // A child left behind by a test that crashed ends with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
         ::syscall(SYS_setresgid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
         ::syscall(SYS_setresuid, kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
         ::geteuid() == kOtherAccount;
}

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

inline void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

inline void say(int fd, std::string_view text) {
  write_all(fd, text.data(), text.size());
}

// What the child writes to `fd` until it closes it, or until `limit` has passed.
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace detail

// Sends `request` to 127.0.0.1:`port` as the other account and answers what came back until the
// server closed ("connect failed" when it could not connect, "no account" when the child could
// not become the other account).
inline std::string request_as_other_account(std::uint16_t port, std::string_view request,
                                            std::chrono::milliseconds limit) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (!detail::become_other_account()) {
      detail::say(out[1], "no account");
      ::_exit(1);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in at = detail::loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
      detail::say(out[1], "connect failed");
      ::_exit(1);
    }
    detail::write_all(fd, request.data(), request.size());
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      detail::write_all(out[1], buffer, static_cast<std::size_t>(n));
    ::_exit(0);
  }
  ::close(out[1]);
  std::string reply = child > 0 ? detail::read_until_closed(out[0], limit) : "no child";
  ::close(out[0]);
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return reply;
}

// A server of the other account on 127.0.0.1:`port` (0: a free port) that answers every connection
// with `reply` and closes it, until the object goes.
class OtherAccountServer {
 public:
  OtherAccountServer(std::uint16_t port, std::string reply) : reply_(std::move(reply)) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(out[0]);
      if (!detail::become_other_account()) ::_exit(1);
      const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at = detail::loopback(port);
      socklen_t size = sizeof at;
      if (::bind(listening, reinterpret_cast<const sockaddr*>(&at), size) != 0 ||
          ::listen(listening, 16) != 0 ||
          ::getsockname(listening, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        ::_exit(1);
      // The port, as the two bytes of the network's order.
      detail::write_all(out[1], reinterpret_cast<const char*>(&at.sin_port), sizeof at.sin_port);
      ::close(out[1]);
      for (;;) {
        const int fd = ::accept(listening, nullptr, nullptr);
        if (fd < 0) continue;
        char buffer[4096];
        (void)::read(fd, buffer, sizeof buffer);
        detail::write_all(fd, reply_.data(), reply_.size());
        ::shutdown(fd, SHUT_WR);
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
      }
    }
    ::close(out[1]);
    const std::string said =
        child_ > 0 ? detail::read_until_closed(out[0], std::chrono::seconds(30)) : "";
    ::close(out[0]);
    if (said.size() == sizeof(in_port_t)) {
      in_port_t network;
      std::memcpy(&network, said.data(), sizeof network);
      port_ = ntohs(network);
    }
  }
  ~OtherAccountServer() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  OtherAccountServer(const OtherAccountServer&) = delete;
  OtherAccountServer& operator=(const OtherAccountServer&) = delete;

  // The port it listens on; zero when it could not.
  std::uint16_t port() const { return port_; }

 private:
  std::string reply_;
  pid_t child_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::testing
