// g++ 12 misreads the frame allocation of asio coroutines as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "base/acceptor.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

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

}  // namespace
}  // namespace velmora
