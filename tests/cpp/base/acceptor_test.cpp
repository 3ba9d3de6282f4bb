// g++ 12 misreads the frame allocation of asio coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "base/acceptor.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/runtime.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Sets the soft descriptor limit for one test and puts the old one back at its end.
struct SoftLimit {
  rlimit saved{};
  SoftLimit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  bool set(rlim_t soft) {
    rlimit limit = saved;
    limit.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  static rlimit now() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
  }
};

TEST(ConnectionCap, KeepsAReserveBelowTheSoftLimit) {
  SoftLimit limit;
  struct Case {
    rlim_t soft;
    std::size_t per_connection;
    std::size_t cap;
  } cases[] = {
      {1024, 1, 960}, {1024, 2, 480}, {512, 2, 224}, {100, 1, 50}, {100, 2, 25}, {4, 8, 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(limit.set(c.soft)) << c.soft;
    EXPECT_EQ(connection_cap(c.per_connection), c.cap) << c.soft << " / " << c.per_connection;
  }
}

TEST(ConnectionCap, RaisingTheLimitTakesTheHardOne) {
  SoftLimit limit;
  ASSERT_TRUE(limit.set(256));
  raise_descriptor_limit();
  const rlimit now = SoftLimit::now();
  EXPECT_EQ(now.rlim_cur, now.rlim_max);
}

TEST(Within, GivesTheStageResultOrNothingAtTheDeadline) {
  asio::io_context io;
  auto quick = []() -> asio::awaitable<int> { co_return 7; };
  auto slow = []() -> asio::awaitable<int> {
    asio::steady_timer wait(co_await asio::this_coro::executor, 10s);
    co_await wait.async_wait(asio::use_awaitable);
    co_return 8;
  };
  auto got_quick = asio::co_spawn(io, within(1s, quick()), asio::use_future);
  auto got_slow = asio::co_spawn(io, within(50ms, slow()), asio::use_future);
  const auto began = std::chrono::steady_clock::now();
  io.run();
  EXPECT_EQ(got_quick.get(), std::optional<int>(7));
  EXPECT_EQ(got_slow.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // the slow stage was cancelled
}

// A connection's handler that lasts until its client sends a byte or closes.
asio::awaitable<void> until_the_client_sends_or_closes(asio::ip::tcp::socket socket) {
  char byte;
  asio::error_code ec;
  co_await socket.async_read_some(asio::buffer(&byte, 1),
                                  asio::redirect_error(asio::use_awaitable, ec));
}

// Waits (without a tight bound: the machine may be busy) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(LoopbackAcceptor, ReportsOnceWhenABurstHasEnded) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  std::atomic<int> ended{0};
  AcceptorLimits limits;
  limits.burst_size = 4;
  limits.burst_quiet = 1;
  limits.burst_ended = [&] { ++ended; };
  auto bound = LoopbackAcceptor::bind(io.get_executor(), 0, limits);
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  // Each connection lasts until its client closes.
  acceptor->start(until_the_client_sends_or_closes, nullptr, "acceptor-test");
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  auto open = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) clients.emplace_back(io).connect(at);
    return eventually([&] { return acceptor->open_connections() == clients.size(); });
  };
  auto close = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) clients.pop_front();
    return eventually([&] { return acceptor->open_connections() == clients.size(); });
  };

  ASSERT_TRUE(open(4));
  ASSERT_TRUE(close(2));
  EXPECT_EQ(ended, 0) << "two still open is no quiet yet";
  ASSERT_TRUE(close(1));
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(close(1));
  ASSERT_TRUE(open(3));
  ASSERT_TRUE(close(3));
  EXPECT_EQ(ended, 1) << "the end of a burst is told once, and three at once are no burst";
  ASSERT_TRUE(open(5));
  ASSERT_TRUE(close(5));
  EXPECT_EQ(ended, 2);

  acceptor->stop();
  work.reset();
  loop.join();
}

// The proxy puts each connection on a loop of its own thread: its handler starts there and every
// wait for its socket resumes there, while the accept loop stays on the acceptor's executor.
TEST(LoopbackAcceptor, RunsEachConnectionWhereThePlacementPutsIt) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  asio::io_context connections;
  auto connections_work = asio::make_work_guard(connections);
  std::thread connections_loop([&] { connections.run(); });
  const auto placed_thread = connections_loop.get_id();

  std::atomic<int> placed{0};
  std::atomic<int> on_placed_thread{0};
  auto bound = LoopbackAcceptor::bind(io.get_executor(), 0, {}, [&] {
    ++placed;
    return asio::any_io_executor(connections.get_executor());
  });
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = *bound;
  acceptor->start(
      [&](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
        if (std::this_thread::get_id() == placed_thread) ++on_placed_thread;
        co_await until_the_client_sends_or_closes(std::move(socket));
        if (std::this_thread::get_id() == placed_thread) ++on_placed_thread;
      },
      nullptr, "acceptor-test");

  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 3; ++i) clients.emplace_back(io).connect(at);
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 3; }));
  for (auto& client : clients) asio::write(client, asio::buffer("x", 1));
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 0; }));
  // The accept loop asks once ahead: the fourth placement waits for the next client.
  EXPECT_EQ(placed, 4);
  EXPECT_EQ(on_placed_thread, 6) << "each handler starts and resumes on the placed loop";

  acceptor->stop();
  work.reset();
  connections_work.reset();
  loop.join();
  connections_loop.join();
}

// The program's end may come while the proxy still has connections open on the runtime's
// connection loops: the loops go before the pool, and what the pool then lets go of (the accept
// loop, the acceptor and its list of connections) must not reach into the loops gone before it.
TEST(LoopbackAcceptor, ARuntimeEndingWithConnectionsOpenOnItsLoopsEndsCleanly) {
  auto runtime = std::make_unique<Runtime>(2, Runtime::kShutdownBound, 2);
  auto bound = LoopbackAcceptor::bind(runtime->executor(), 0, {},
                                      [&runtime] { return runtime->connection_executor(); });
  ASSERT_TRUE(bound) << bound.error();
  auto acceptor = std::move(*bound);
  acceptor->start(until_the_client_sends_or_closes, nullptr, "acceptor-test");
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), acceptor->port());
  std::list<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(io).connect(at);
  ASSERT_TRUE(eventually([&] { return acceptor->open_connections() == 4; }));
  const std::weak_ptr<LoopbackAcceptor> watched = acceptor;
  acceptor.reset();  // only the runtime's pending work holds it now
  EXPECT_TRUE(runtime->shutdown());
  runtime.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace velmora
