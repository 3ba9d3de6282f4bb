#include "base/clock.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>

#include "fake_app.h"

namespace velmora {
namespace {
using namespace std::chrono;
using namespace std::chrono_literals;

// A machine waking from suspension, or a clock set forward, moves the wall clock past a due time
// that a plain timer would still be counting towards.
TEST(SystemClock, AWallClockJumpEndsTheWaitWithinOneRecheck) {
  std::atomic<long> jumped_s{0};
  SystemClock clock([&] { return system_clock::now() + seconds(jumped_s.load()); }, 20ms);
  velmora::testing::TempDir dir;
  velmora::testing::FakeApp app(dir.path());

  auto waiting = asio::co_spawn(app.runtime().executor(), clock.sleep_until(clock.now() + 1h),
                                asio::use_future);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  jumped_s = 3600;
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);

  // A due time already passed ends the wait at once.
  auto past = asio::co_spawn(app.runtime().executor(), clock.sleep_until(clock.now() - 1s),
                             asio::use_future);
  EXPECT_EQ(past.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace velmora
