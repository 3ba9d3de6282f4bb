#include "base/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace velmora {

SystemClock::SystemClock(std::function<time_point()> wall, std::chrono::milliseconds recheck)
    : wall_(std::move(wall)), recheck_(recheck) {}

asio::awaitable<void> SystemClock::sleep(std::chrono::seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> SystemClock::wait_until(steady_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> SystemClock::sleep_until(time_point due) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (auto left = due - wall_(); left > time_point::duration::zero(); left = due - wall_()) {
    timer.expires_after(
        std::min(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left),
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(recheck_)));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace velmora
