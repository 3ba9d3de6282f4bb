#pragma once
// The session countdown: one countdown for every window, ticking once a second from the core so
// that it keeps going while a page is busy, reloading or hidden. Also the two stateless
// elapsed/remaining calculations and the start-time record written at launch.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"

namespace velmora {

struct StopSignal {};

// The countdown's managed state: the sender that stops the running countdown. It is filled by
// start_timer and emptied only by stop_timer; a countdown that reached 0 leaves its sender behind.
struct TimerHandle {
  // The countdown schedules its ticks on the monotonic clock of `clock`; tests drive a fake one.
  explicit TimerHandle(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
      : clock(std::move(clock)) {}

  std::mutex mutex;
  std::optional<OneShotSender<StopSignal>> shutdown_sender;
  const std::shared_ptr<Clock> clock;
};

// Replaces a running countdown with a new one of `initial_seconds`; never fails.
void start_timer(App& app, TimerHandle& handle, std::uint64_t initial_seconds);

// "No active timer to stop" or "Failed to send shutdown signal" (the countdown already ended).
Result<void> stop_timer(TimerHandle& handle);

// The countdown task: "timer-tick" at once with one second less than `initial_seconds`, then one a
// second down to 0. Tick k is due k seconds after the first on the monotonic clock, so the
// countdown does not drift; a late tick goes out at once and none is skipped.
asio::awaitable<void> run_timer_ticks(App& app, std::shared_ptr<Clock> clock,
                                      std::uint64_t initial_seconds,
                                      OneShotReceiver<StopSignal> shutdown);

// Seconds since `start_date` and until `end_date` (RFC 3339 texts) at `now`; 0 outside the window
// and for a text that does not parse.
struct SessionWindowSeconds {
  std::uint64_t elapsed = 0;
  std::uint64_t remaining = 0;
};
SessionWindowSeconds session_window_seconds(std::string_view start_date, std::string_view end_date,
                                            std::chrono::system_clock::time_point now);
std::uint64_t get_elapsed_seconds(std::string_view start_date, std::string_view end_date);
std::uint64_t get_remaining_seconds(std::string_view start_date, std::string_view end_date);

// Seconds since the epoch of an RFC 3339 date and time with offset, fractions dropped.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// A local time as stored in `app_open_since` ("2025-03-04T17:05:09.120+01:00") and as logged
// ("2025-03-04 17:05:09.120 +01:00"): fractions with 3, 6 or 9 digits, none when zero.
struct OpenTimeTexts {
  std::string rfc3339;
  std::string display;
};
OpenTimeTexts format_open_time(std::chrono::system_clock::time_point time, int utc_offset_seconds);

// Records when the program was opened in `app_open_since` and saves the store. Called by the
// start-up hook, which logs a failure and goes on.
Result<void> init_timer(App& app);

}  // namespace velmora
