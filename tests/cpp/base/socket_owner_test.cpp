#include "base/socket_owner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <optional>
#include <string_view>
#include <thread>

#include "other_account.h"

namespace velmora {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A listener of the test's own on an ephemeral port of 127.0.0.1, and its port.
struct OwnListener {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  std::uint16_t port = acceptor.local_endpoint().port();
};

TEST(SocketOwner, TheUsersOwnConnectionAndListenerAreTheirs) {
  OwnListener listener;
  tcp::socket client(listener.io);
  client.connect({asio::ip::address_v4::loopback(), listener.port});
  tcp::socket served = listener.acceptor.accept();

  // Each end of the connection tells the owner of the other.
  for (const tcp::socket* end : {&served, &client}) {
    auto owner = peer_owner(*end);
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, ::geteuid());
  }
  auto listening = loopback_listener_owner(listener.port);
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_EQ(*listening, std::optional<uid_t>(::geteuid()));
}

TEST(SocketOwner, NothingListensOnAPortThatIsOnlyBound) {
  asio::io_context io;
  tcp::acceptor bound(io);
  bound.open(tcp::v4());
  bound.bind({asio::ip::address_v4::loopback(), 0});  // held, never listening
  auto listening = loopback_listener_owner(bound.local_endpoint().port());
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_EQ(*listening, std::nullopt);
}

TEST(SocketOwner, AnotherAccountsClientAndListenerAreTheirs) {
  if (auto why = testing::other_account_unavailable(); !why.empty()) GTEST_SKIP() << why;
  // The server's end asks while the other account's client still waits for its answer.
  OwnListener listener;
  std::optional<Result<uid_t>> client_owner;
  std::thread server([&] {
    tcp::socket served = listener.acceptor.accept();
    client_owner = peer_owner(served);
    asio::write(served, asio::buffer(std::string_view("done")));
  });
  EXPECT_EQ(testing::request_as_other_account(listener.port, "hello", 30s), "done");
  server.join();
  ASSERT_TRUE(client_owner && *client_owner) << (client_owner ? client_owner->error() : "none");
  EXPECT_EQ(**client_owner, testing::kOtherAccount);

  testing::OtherAccountServer theirs(0, "hi");
  ASSERT_NE(theirs.port(), 0);
  auto listening = loopback_listener_owner(theirs.port());
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_EQ(*listening, std::optional<uid_t>(testing::kOtherAccount));
}

}  // namespace
}  // namespace velmora
