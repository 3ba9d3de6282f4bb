#pragma once
// The time the reminder jobs read and wait on. The program uses SystemClock; tests put a virtual
// clock in its place and move it by hand.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace velmora::reminders {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // The wall-clock time.
  virtual time_point now() const = 0;

  // Waits this long, whatever happens to the wall clock meanwhile.
  virtual asio::awaitable<void> sleep(std::chrono::seconds duration) = 0;

  // Waits until the wall clock shows `due` or later.
  virtual asio::awaitable<void> sleep_until(time_point due) = 0;
};

class SystemClock final : public Clock {
 public:
  // A timer set for a wall-clock time would keep counting through a suspended machine or a clock
  // change and fire late, so waits for a wall-clock time look at the wall clock again at least
  // every `recheck`. `wall` is the wall clock itself.
  explicit SystemClock(std::function<time_point()> wall = std::chrono::system_clock::now,
                       std::chrono::milliseconds recheck = std::chrono::seconds(1));

  time_point now() const override { return wall_(); }
  asio::awaitable<void> sleep(std::chrono::seconds duration) override;
  asio::awaitable<void> sleep_until(time_point due) override;

 private:
  std::function<time_point()> wall_;
  std::chrono::milliseconds recheck_;
};

}  // namespace velmora::reminders
