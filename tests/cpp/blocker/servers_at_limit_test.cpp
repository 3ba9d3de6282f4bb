// The PAC server and the intercepting proxy under floods of local clients, in a process of their
// own whose hard descriptor limit is 1024 (servers_at_limit): the rest of the program keeps its
// descriptors, and a client that sends a request is served while silent clients hold the ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "blocker/cert_openssl.h"
#include "cert_fixtures.h"
#include "descriptors.h"
#include "fake_app.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::PemPair;
using testing::TempDir;

constexpr std::size_t kLimit = 1024;

int connect_client(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole reply to `request`, read until the server closes or 10 s have passed.
std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_client(port);
  if (fd < 0) return "(no connection)";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// The servers' process, driven through its standard input and output.
struct Servers {
  std::unique_ptr<Child> child;
  std::uint16_t pac_port = 0;
  std::uint16_t proxy_port = 0;

  Servers(const TempDir& dir, const PemPair& ca, const PemPair& leaf) {
    const auto file = [&](const char* name, const std::string& text) {
      const auto path = (dir.path() / name).string();
      testing::write_text(path, text);
      return path;
    };
    auto spawned =
        Child::spawn({SERVERS_AT_LIMIT,
                      {file("ca.pem", ca.certificate_pem), file("leaf.pem", leaf.certificate_pem),
                       file("leaf.key", leaf.private_key_pem)},
                      true,
                      false,
                      true});
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return;
    child = std::move(*spawned);
    const std::string ready = line(60s);
    EXPECT_TRUE(ready.starts_with("ready ")) << ready;
    if (std::sscanf(ready.c_str(), "ready %hu %hu", &pac_port, &proxy_port) != 2) pac_port = 0;
  }
  ~Servers() {
    if (!child) return;
    child->close_stdin();
    (void)child->wait_for(10s);
  }

  // Asks for one of the helper's steps and answers its line.
  std::string ask(const std::string& step) {
    const std::string text = step + "\n";
    (void)!::write(child->stdin_fd(), text.data(), text.size());
    return line(90s);
  }

  // The helper's next line (its log goes elsewhere).
  std::string line(std::chrono::milliseconds limit) {
    std::string out;
    char c;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{child->stderr_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(child->stderr_fd(), &c, 1) != 1) break;
      if (c == '\n') return out;
      out += c;
    }
    return out + " (no whole line)";
  }

  // The descriptors the servers' process has open.
  std::size_t open_descriptors() const { return testing::open_descriptors(child->pid()).size(); }
};

// A TLS origin that completes the handshake of every connection it accepts and then holds it
// until the test ends.
struct HoldingOrigin {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<std::pair<int, SSL*>> held;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::thread thread;

  explicit HoldingOrigin(const PemPair& leaf) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1024);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    auto cb = memory_bio(leaf.certificate_pem), kb = memory_bio(leaf.private_key_pem);
    X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    PkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    SSL_CTX_use_certificate(ctx, cert.get());
    SSL_CTX_use_PrivateKey(ctx, key.get());
    thread = std::thread([this] {
      for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        (void)SSL_accept(ssl);
        std::lock_guard lock(mutex);
        held.emplace_back(fd, ssl);
      }
    });
  }
  ~HoldingOrigin() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    thread.join();
    for (auto& [fd, ssl] : held) {
      SSL_free(ssl);
      ::close(fd);
    }
    SSL_CTX_free(ctx);
  }
  std::size_t holding() {
    std::lock_guard lock(mutex);
    return held.size();
  }
};

struct ServersAtALowLimit : ::testing::Test {
  ServersAtALowLimit() { ::signal(SIGPIPE, SIG_IGN); }
  ~ServersAtALowLimit() override {
    for (int fd : clients) ::close(fd);
    for (SSL* ssl : tunnels) SSL_free(ssl);
    SSL_CTX_free(client_ctx);
  }

  // Opens `n` connections to `port` that send nothing.
  void silent(std::uint16_t port, int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = connect_client(port);
      ASSERT_GE(fd, 0);
      clients.push_back(fd);
    }
  }

  // Asks the proxy for `n` tunnels to the origin at once, and completes the TLS handshake of each
  // tunnel the proxy opens until none has opened for a few seconds: the proxy then connects each
  // of those to the origin. The others stay in the proxy's listen queue.
  void tunnels_to(std::uint16_t proxy, std::uint16_t origin, int n) {
    const std::string connect = "CONNECT localhost:" + std::to_string(origin) + " HTTP/1.1\r\n\r\n";
    std::vector<pollfd> waiting;
    for (int i = 0; i < n; ++i) {
      const int fd = connect_client(proxy);
      ASSERT_GE(fd, 0);
      clients.push_back(fd);
      waiting.push_back({fd, POLLIN, 0});
      (void)::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    }
    auto last_opened = std::chrono::steady_clock::now();
    while (!waiting.empty() && std::chrono::steady_clock::now() - last_opened < 3s) {
      if (::poll(waiting.data(), waiting.size(), 200) <= 0) continue;
      last_opened = std::chrono::steady_clock::now();
      std::vector<pollfd> still;
      for (const auto& p : waiting) {
        if (p.revents == 0) {
          still.push_back({p.fd, POLLIN, 0});
          continue;
        }
        char accepted[39];
        if (::recv(p.fd, accepted, sizeof accepted, MSG_WAITALL) != sizeof accepted) continue;
        timeval tv{10, 0};
        ::setsockopt(p.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(client_ctx);
        SSL_set_fd(ssl, p.fd);
        if (SSL_connect(ssl) == 1) ++opened;
        tunnels.push_back(ssl);
      }
      waiting = std::move(still);
    }
  }

  TempDir dir;
  PemPair ca = testing::make_ca("Flood Test Root");
  PemPair leaf = testing::make_leaf(ca, {"localhost"});
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  std::vector<int> clients;
  std::vector<SSL*> tunnels;
  int opened = 0;
};

// 480 tunnels through the proxy and 70 silent PAC clients once exhausted a process with 1024
// descriptors: the store could not save and calls never settled. The servers now stay within the
// budget and the rest of the program keeps a quarter of the limit.
TEST_F(ServersAtALowLimit, AFloodLeavesTheRestOfTheProgramItsDescriptors) {
  Servers servers(dir, ca, leaf);
  ASSERT_NE(servers.pac_port, 0);
  HoldingOrigin origin(leaf);
  tunnels_to(servers.proxy_port, origin.port, 480);
  silent(servers.pac_port, 70);
  EXPECT_GT(opened, 100) << "the flood holds the proxy";
  std::this_thread::sleep_for(1s);  // the proxy connects the last tunnels to the origin

  EXPECT_LE(servers.open_descriptors(), kLimit - kLimit / 4);
  EXPECT_EQ(servers.ask("save"), "saved");
  EXPECT_TRUE(servers.ask("call").starts_with("settled: ")) << "a call settles, with a reply or "
                                                               "an error";
  EXPECT_GT(origin.holding(), 100u);
}

// 1,100 sockets that send nothing, more than the proxy may hold: a client that sends its request
// is answered at once, the oldest silent connection giving way, instead of waiting for silent
// clients to reach their deadline.
TEST_F(ServersAtALowLimit, SilentClientsGiveWayToAClientThatAsks) {
  Servers servers(dir, ca, leaf);
  ASSERT_NE(servers.proxy_port, 0);
  silent(servers.proxy_port, 1100);
  silent(servers.pac_port, 100);
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(servers.open_descriptors(), kLimit - kLimit / 4);
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(exchange(servers.proxy_port, "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n")
                  .find("HTTP/1.1 403 Forbidden"),
              std::string::npos);
    EXPECT_NE(exchange(servers.pac_port, "GET / HTTP/1.1\r\n\r\n").find("PAC Server is running!"),
              std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
}

// Tunnels to an allowed host that then carry nothing once filled the proxy: 319 of them at a limit
// of 1024 left no room for any other client. They now hold the tunnels' share alone, and a client
// that asks is answered.
TEST_F(ServersAtALowLimit, IdleTunnelsLeaveRoomForAClientThatAsks) {
  Servers servers(dir, ca, leaf);
  ASSERT_NE(servers.proxy_port, 0);
  HoldingOrigin origin(leaf);
  tunnels_to(servers.proxy_port, origin.port, 400);
  EXPECT_GT(opened, 300) << "the proxy took the tunnels";
  std::this_thread::sleep_for(1s);  // the proxy connects the last tunnels to the origin
  EXPECT_GT(origin.holding(), 100u);

  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(exchange(servers.proxy_port, "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n")
                  .find("HTTP/1.1 403 Forbidden"),
              std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_LE(servers.open_descriptors(), kLimit - kLimit / 4);
}

}  // namespace
}  // namespace velmora
