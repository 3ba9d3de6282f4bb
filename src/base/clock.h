#pragma once
// The time the program reads and waits on, wherever a test must be able to move it by hand: the
// wall clock (the reminders' due times) and the monotonic clock (the countdown's ticks). The
// program uses SystemClock; tests put a clock of their own in its place.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace velmora {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  using steady_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The wall-clock time.
  virtual time_point now() const = 0;
  // The monotonic time, which no clock change moves.
  virtual steady_point steady_now() const = 0;

  // Waits this long, whatever happens to the wall clock meanwhile.
  virtual asio::awaitable<void> sleep(std::chrono::seconds duration) = 0;

  // Waits until the wall clock shows `due` or later.
  virtual asio::awaitable<void> sleep_until(time_point due) = 0;

  // Waits until the monotonic clock shows `deadline` (at once when it has passed); cancellable.
  virtual asio::awaitable<void> wait_until(steady_point deadline) = 0;
};

class SystemClock final : public Clock {
 public:
  // A timer set for a wall-clock time would keep counting through a suspended machine or a clock
  // change and fire late, so waits for a wall-clock time look at the wall clock again at least
  // every `recheck`. `wall` is the wall clock itself.
  explicit SystemClock(std::function<time_point()> wall = std::chrono::system_clock::now,
                       std::chrono::milliseconds recheck = std::chrono::seconds(1));

  time_point now() const override { return wall_(); }
  steady_point steady_now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::seconds duration) override;
  asio::awaitable<void> sleep_until(time_point due) override;
  asio::awaitable<void> wait_until(steady_point deadline) override;

 private:
  std::function<time_point()> wall_;
  std::chrono::milliseconds recheck_;
};

}  // namespace velmora
