#include "core/timer.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <ctime>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "base/events.h"
#include "base/logging.h"
#include "base/store_keys.h"

namespace velmora {
namespace {

constexpr std::string_view kTarget = "velmora_lib::script::timer";

// Turns the one-shot stop signal into a wake-up of the countdown. The signal's receive stays
// pending for the whole countdown instead of being raced against each tick: the channel of this
// Asio release stops accepting a value once a pending receive has been cancelled. Both
// coroutines run on the runtime's timing thread, so `stopped` needs no lock.
struct StopWatch {
  StopWatch(asio::any_io_executor ex, OneShotReceiver<StopSignal> r)
      : wake(ex, asio::steady_timer::time_point::max()), receiver(std::move(r)) {}
  asio::steady_timer wake;  // cancelled once the signal came
  bool stopped = false;
  OneShotReceiver<StopSignal> receiver;
};

// Ends on the stop signal, on a dropped sender, and when the countdown closes the channel at 0.
asio::awaitable<void> watch_for_stop(std::shared_ptr<StopWatch> watch) {
  co_await watch->receiver.receive();
  watch->stopped = true;
  watch->wake.cancel();
}

// Completes when the watcher wakes the countdown (or when cancelled because a tick came first).
asio::awaitable<void> stop_requested(StopWatch& watch) {
  asio::error_code ignored;
  co_await watch.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// A floating-point count of seconds, made at least 0 and truncated; beyond the range it is the
// largest value.
std::uint64_t whole_seconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// A reader of fixed-width fields for the date parser.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  std::optional<int> digits(size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  bool take(std::string_view one_of, char* taken = nullptr) {
    if (pos_ >= text_.size() || one_of.find(text_[pos_]) == std::string_view::npos) return false;
    if (taken) *taken = text_[pos_];
    ++pos_;
    return true;
  }
  size_t skip_digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

void start_timer(App& app, TimerHandle& handle, std::uint64_t initial_seconds) {
  // On the timing thread, which runs nothing but timers: a tick is sent as soon as it is due,
  // also while every worker of the pool is busy, and the countdown and its stop watcher never
  // run at once.
  const auto ex = app.runtime().timer_executor();
  auto [sender, receiver] = make_oneshot<StopSignal>(ex);
  {
    std::lock_guard lock(handle.mutex);
    // The old countdown may have ended already; then nobody listens and that is fine.
    if (handle.shutdown_sender) (void)handle.shutdown_sender->send({});
    handle.shutdown_sender.emplace(std::move(sender));
  }
  asio::co_spawn(ex, run_timer_ticks(app, handle.clock, initial_seconds, std::move(receiver)),
                 asio::detached);
  log::info(kTarget, "[start_timer] initial_seconds={}", initial_seconds);
}

Result<void> stop_timer(TimerHandle& handle) {
  std::lock_guard lock(handle.mutex);
  auto sender = std::move(handle.shutdown_sender);
  handle.shutdown_sender.reset();
  if (!sender) return fail("No active timer to stop");
  if (!sender->send({})) return fail("Failed to send shutdown signal");
  log::info(kTarget, "Timer stopped successfully");
  return {};
}

asio::awaitable<void> run_timer_ticks(App& app, std::shared_ptr<Clock> clock,
                                      std::uint64_t initial_seconds,
                                      OneShotReceiver<StopSignal> shutdown) {
  using namespace asio::experimental::awaitable_operators;
  std::uint64_t remaining = initial_seconds;
  try {
    auto watch =
        std::make_shared<StopWatch>(co_await asio::this_coro::executor, std::move(shutdown));
    asio::co_spawn(watch->wake.get_executor(), watch_for_stop(watch), asio::detached);
    // Every deadline is counted from the first tick, never from the previous wake-up, so late
    // wake-ups do not add up over a long session.
    const auto first = clock->steady_now();
    for (std::uint64_t k = 0;; ++k) {
      if (watch->stopped) co_return;
      co_await (clock->wait_until(first + std::chrono::seconds(k)) || stop_requested(*watch));
      if (watch->stopped) co_return;  // stopped, or the sender was dropped
      if (remaining > 0) --remaining;
      // Close the channel before the last tick goes out, so that a page that has seen 0 and
      // then stops the countdown learns that it had already ended.
      if (remaining == 0) watch->receiver.close();
      app.emit(events::kTimerTick, events::TimerTickPayload{remaining});
      if (remaining == 0) co_return;
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Countdown ended unexpectedly: {}", e.what());
  }
}

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year || !c.take("-")) return std::nullopt;
  auto month = c.digits(2);
  if (!month || !c.take("-")) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !c.take("Tt ")) return std::nullopt;
  auto hour = c.digits(2);
  if (!hour || !c.take(":")) return std::nullopt;
  auto minute = c.digits(2);
  if (!minute || !c.take(":")) return std::nullopt;
  auto second = c.digits(2);
  if (!second) return std::nullopt;
  if (c.take(".") && c.skip_digits() == 0) return std::nullopt;
  int offset = 0;
  char sign = 0;
  if (c.take("+-", &sign)) {
    auto oh = c.digits(2);
    if (!oh || !c.take(":")) return std::nullopt;
    auto om = c.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
  } else if (!c.take("Zz")) {
    return std::nullopt;
  }
  if (!c.at_end()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second (:60) counts as the last second of its minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59) - offset;
}

SessionWindowSeconds session_window_seconds(std::string_view start_date, std::string_view end_date,
                                            std::chrono::system_clock::time_point now) {
  auto start = parse_rfc3339_seconds(start_date);
  if (!start) return {};
  auto end = parse_rfc3339_seconds(end_date);
  if (!end) return {};
  const double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  const double s = static_cast<double>(*start), e = static_cast<double>(*end);
  if (now_seconds < s || now_seconds > e) return {};
  return {whole_seconds(now_seconds - s), whole_seconds(e - now_seconds)};
}

std::uint64_t get_elapsed_seconds(std::string_view start_date, std::string_view end_date) {
  return session_window_seconds(start_date, end_date, std::chrono::system_clock::now()).elapsed;
}

std::uint64_t get_remaining_seconds(std::string_view start_date, std::string_view end_date) {
  return session_window_seconds(start_date, end_date, std::chrono::system_clock::now()).remaining;
}

OpenTimeTexts format_open_time(std::chrono::system_clock::time_point time, int utc_offset_seconds) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(time) + seconds(utc_offset_seconds);
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<seconds>(local - day));
  const auto nanos = (local - floor<seconds>(local)).count();

  // As few digits as the value needs, in groups of three.
  std::string fraction;
  if (nanos == 0)
    fraction = "";
  else if (nanos % 1'000'000 == 0)
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0)
    fraction = fmt::format(".{:06}", nanos / 1'000);
  else
    fraction = fmt::format(".{:09}", nanos);

  const int offset_minutes = std::abs(utc_offset_seconds) / 60;
  const std::string offset = fmt::format("{}{:02}:{:02}", utc_offset_seconds < 0 ? '-' : '+',
                                         offset_minutes / 60, offset_minutes % 60);
  const std::string date_text =
      fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  const std::string time_text =
      fmt::format("{:02}:{:02}:{:02}{}", clock.hours().count(), clock.minutes().count(),
                  clock.seconds().count(), fraction);
  return {date_text + "T" + time_text + offset, date_text + " " + time_text + " " + offset};
}

Result<void> init_timer(App& app) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  const auto texts = format_open_time(now, static_cast<int>(local.tm_gmtoff));

  Store& store = app.store();
  if (auto stored = store.set(store_keys::kAppOpenSince, texts.rfc3339); !stored)
    return fail(fmt::format("Failed to persist store: {}", stored.error()));
  if (auto saved = store.save(); !saved.ok())
    return fail(fmt::format("Failed to persist store: {}", saved.error()));
  log::info(kTarget, "App opened at: {}", texts.display);
  return {};
}

}  // namespace velmora
