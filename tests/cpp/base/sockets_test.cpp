#include "base/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "base/acceptor.h"
#include "base/http.h"
#include "base/input_file.h"
#include "base/runtime.h"
#include "descriptors.h"
#include "fake_app.h"
#include "test_server.h"

namespace velmora {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::open_descriptors;
using testing::TempDir;

bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC);
}

// The local port of a socket descriptor (0 for one that has none).
int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

// What a child process started now would inherit besides `before` (of those that `counts`),
// with what each one is.
std::string inherited_since(const std::set<int>& before,
                            const std::function<bool(int)>& counts = {}) {
  std::string out;
  for (const auto& [fd, what] : open_descriptors()) {
    if (before.contains(fd) || close_on_exec(fd) || (counts && !counts(fd))) continue;
    out += std::to_string(fd) + " " + what + "; ";
  }
  return out;
}

TEST(Sockets, ListenAcceptAndConnectNeverMakeAnInheritableDescriptor) {
  const auto before = testing::inheritable_descriptors();
  asio::io_context io;
  tcp::acceptor acceptor(io);
  asio::error_code ec;
  open_socket(acceptor, tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
  acceptor.listen(8, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(close_on_exec(acceptor.native_handle()));

  tcp::resolver resolver(io);
  const auto endpoints =
      resolver.resolve("127.0.0.1", std::to_string(acceptor.local_endpoint().port()));
  tcp::socket client(io);
  auto connected = asio::co_spawn(io, connect_socket(client, endpoints), asio::use_future);
  // Left over from an earlier wait of the caller's: no failure of this accept.
  asio::error_code accept_error = asio::error::operation_aborted;
  tcp::socket server_side(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        server_side = co_await accept_socket(acceptor, io.get_executor(), accept_error);
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(connected.get());
  ASSERT_FALSE(accept_error) << accept_error.message();
  EXPECT_TRUE(close_on_exec(client.native_handle()));
  EXPECT_TRUE(close_on_exec(server_side.native_handle()));
  EXPECT_EQ(server_side.remote_endpoint().port(), client.local_endpoint().port());
  EXPECT_EQ(inherited_since(before), "");
}

TEST(Sockets, AcceptEndsWhenTheAcceptorCloses) {
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor(io);
  asio::error_code ec;
  open_socket(acceptor, asio::local::stream_protocol(), ec);
  TempDir dir;
  acceptor.bind((dir.path() / "s").string(), ec);
  acceptor.listen(8, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(close_on_exec(acceptor.native_handle()));
  asio::error_code accept_error;
  bool open = true;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        open = (co_await accept_socket(acceptor, io.get_executor(), accept_error)).is_open();
      },
      asio::detached);
  asio::steady_timer later(io, 20ms);
  later.async_wait([&](asio::error_code) { acceptor.close(); });
  io.run();
  EXPECT_FALSE(open);
  EXPECT_EQ(accept_error, asio::error::operation_aborted);
}

TEST(Sockets, ConnectGivesTheLastFailure) {
  asio::io_context io;
  tcp::resolver resolver(io);
  // A port that was free a moment ago: nothing listens there.
  tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = std::to_string(probe.local_endpoint().port());
  probe.close();
  tcp::socket socket(io);
  auto refused = asio::co_spawn(io, connect_socket(socket, resolver.resolve("127.0.0.1", port)),
                                asio::use_future);
  auto nowhere = asio::co_spawn(io, connect_socket(socket, {}), asio::use_future);
  io.run();
  EXPECT_EQ(refused.get(), asio::error::connection_refused);
  EXPECT_EQ(nowhere.get(), asio::error::not_found);
}

// The loopback servers' listening socket and every connection they accept.
TEST(Sockets, LoopbackAcceptorAndItsConnectionsAreNotInherited) {
  const auto before = testing::inheritable_descriptors();
  Runtime runtime(2);
  auto bound = LoopbackAcceptor::bind(runtime.executor(), 0);
  ASSERT_TRUE(bound.ok()) << bound.error();
  auto server = *bound;
  std::promise<std::string> seen;
  server->start(
      [&](tcp::socket, HeadArrived) -> asio::awaitable<void> {
        seen.set_value(inherited_since(before));
        co_return;
      },
      {}, "test");
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  auto inherited = seen.get_future();
  ASSERT_EQ(inherited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(inherited.get(), "");
  ::close(client);
  server->stop();
}

// libcurl opens its connections through us. (The socket pair it makes for itself with each
// transfer is out of our reach, and no port.)
TEST(Sockets, AnHttpTransferHoldsNoInheritableConnection) {
  testing::TestServer origin;
  std::string during = "(no piece arrived)";
  origin.server.Get("/piece", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("piece", "text/plain");
  });
  const auto base = origin.start();
  const auto before = testing::inheritable_descriptors();
  http::Request request;
  request.url = base + "/piece";
  auto done = http::stream(request, {.on_head = {},
                                     .on_data = [&](std::string_view) -> Result<void> {
                                       // The test server's own sockets are not ours.
                                       during = inherited_since(before, [&](int fd) {
                                         const int port = local_port(fd);
                                         return port > 0 && port != origin.port();
                                       });
                                       return {};
                                     },
                                     .cancelled = {}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(during, "");
}

TEST(InputFile, ReadsAFileWithoutLettingChildrenInheritIt) {
  TempDir dir;
  const auto file = dir.path() / "text";
  { std::ofstream(file) << "line one\nline two"; }
  InputFile in(file);
  ASSERT_TRUE(in);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "line one");
  int opened = -1;
  for (const auto& [fd, what] : open_descriptors())
    if (what == file.string()) opened = fd;
  ASSERT_GE(opened, 0);
  EXPECT_TRUE(close_on_exec(opened));
  std::ostringstream rest;
  rest << in.rdbuf();
  EXPECT_EQ(rest.str(), "line two");
  EXPECT_EQ(in.error(), 0);

  InputFile missing(dir.path() / "missing");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  std::string nothing;
  EXPECT_FALSE(std::getline(missing, nothing));
}

}  // namespace
}  // namespace velmora
