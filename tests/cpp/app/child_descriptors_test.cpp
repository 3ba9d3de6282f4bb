// A program started while the loopback servers run (a web process, the detector, a tool) must hold
// none of their sockets: a listener kept open by a child keeps its port after the server stops,
// and the next session's servers cannot bind it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "blocker/commands.h"
#include "blocker/pac_server.h"
#include "cert_fixtures.h"
#include "descriptors.h"
#include "fake_app.h"
#include "shell/oauth/listener.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::TempDir;

// A socket of the test's own on 127.0.0.1:`port`, bound or connected (the test's own sockets are
// close-on-exec, so that they never count against the program).
int loopback_socket(std::uint16_t port, bool connect) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
  const auto* address = reinterpret_cast<const sockaddr*>(&at);
  EXPECT_EQ(connect ? ::connect(fd, address, sizeof at) : ::bind(fd, address, sizeof at), 0);
  return fd;
}

std::uint16_t free_port() {
  const int fd = loopback_socket(0, false);
  sockaddr_in at{};
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  ::close(fd);
  return ntohs(at.sin_port);
}

TEST(ChildProcesses, InheritNoSocketOfTheLoopbackServers) {
  // Whatever started this test may have handed it descriptors of its own; those are not ours.
  const auto handed_down = testing::inheritable_descriptors();
  TempDir dir;
  FakeApp app{dir.path()};
  BlockerState blocker;
  // The clients below send nothing, and the servers take them at once: a listener otherwise holds
  // a silent client back for five seconds (about seven by the kernel's count), longer on a loaded
  // machine, which is not what this test is about.
  PacServerTimings takes_silent_clients;
  takes_silent_clients.defer_accept = 0s;
  PacServerState pac{blocker.proxy, takes_silent_clients, blocker.descriptors};
  blocker.mitm.limits.defer_accept = 0s;

  const auto pac_port = free_port();
  ASSERT_TRUE(start_pac_server(pac, app, pac_port, 50000, {"blocked.test"}).ok());
  ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));
  ASSERT_TRUE(pac.running());

  const auto ca = testing::make_ca("Child Test CA");
  const auto leaf = testing::make_leaf(ca, {"blocked.test"});
  blocker.certificates.set(leaf.certificate_pem, leaf.private_key_pem);
  blocker.mitm.port = 0;
  start_mitm(app, {"blocked.test"}, blocker.mitm, blocker.certificates);
  ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));

  oauth::Listeners sign_in{{.defer_accept = 0s}};
  auto sign_in_port = sign_in.start({0}, "<p>Login Successful</p>", [](const std::string&) {});
  ASSERT_TRUE(sign_in_port.ok()) << sign_in_port.error();

  // A connection open on each server, so that their accepted sockets exist as well.
  const auto before = testing::open_descriptors().size();
  const std::vector<int> clients = {loopback_socket(pac_port, true),
                                    loopback_socket(blocker.mitm.bound_port(), true),
                                    loopback_socket(*sign_in_port, true)};
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (testing::open_descriptors().size() < before + 2 * clients.size() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(testing::open_descriptors().size(), before + 2 * clients.size());

  // Started as the program starts its tools and the detector.
  auto child = Child::spawn({"/bin/sleep", {"30"}, true, true, true});
  ASSERT_TRUE(child.ok()) << child.error();
  // Until the child has exec'd and its loader has closed the libraries it opens, /proc shows
  // descriptors that are not inherited; one that is inherited stays for the child's life.
  const auto inherited_now = [&] {
    std::string inherited;
    for (const auto& [fd, what] : testing::open_descriptors((*child)->pid())) {
      if (fd <= 2 || handed_down.contains(fd)) continue;
      inherited += std::to_string(fd) + " " + what + "; ";
    }
    return inherited;
  };
  std::string inherited = inherited_now();
  for (const auto settled = std::chrono::steady_clock::now() + 5s;
       !inherited.empty() && std::chrono::steady_clock::now() < settled;
       inherited = inherited_now())
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(inherited, "");

  for (int fd : clients) ::close(fd);
  stop_pac_server(pac, app);
  stop_mitm(app, blocker.mitm);
}

}  // namespace
}  // namespace velmora
