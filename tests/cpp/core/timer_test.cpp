#include "core/timer.h"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

// A monotonic clock that moves only when the test advances it.
class FakeClock : public Clock {
 public:
  steady_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The countdown reads only the monotonic clock.
  Clock::time_point now() const override { return {}; }
  asio::awaitable<void> sleep(std::chrono::seconds) override { co_return; }
  asio::awaitable<void> sleep_until(Clock::time_point) override { co_return; }

  asio::awaitable<void> wait_until(steady_point deadline) override {
    auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      if (deadline <= now_) co_return;
      waiters_.push_back({deadline, wake});
    }
    changed_.notify_all();
    // Leaves the list however the wait ends: woken, or cancelled by a stop.
    struct Leave {
      FakeClock* clock;
      Wake* wake;
      ~Leave() { clock->forget(wake); }
    } leave{this, wake.get()};
    co_await wake->async_receive(asio::use_awaitable);
  }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (auto& w : waiters_)
      if (w.deadline <= now_) w.wake->try_send(asio::error_code{}, true);
  }

  // Waits until the countdowns wait for exactly these deadlines.
  bool wait_for_deadlines(std::vector<steady_point> expected) {
    std::sort(expected.begin(), expected.end());
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      std::vector<steady_point> pending;
      for (auto& w : waiters_) pending.push_back(w.deadline);
      std::sort(pending.begin(), pending.end());
      return pending == expected;
    });
  }

 private:
  using Wake = OneShotChannel<bool>;
  struct Waiter {
    steady_point deadline;
    std::shared_ptr<Wake> wake;
  };

  void forget(Wake* wake) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(waiters_, [&](const Waiter& w) { return w.wake.get() == wake; });
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  steady_point now_{std::chrono::hours(1000)};
  std::vector<Waiter> waiters_;
};

// Drives one TimerHandle on a fake clock and keeps track of what the live countdown must do, so
// every step can wait until the countdown has settled: all its due ticks sent and waiting for the
// next one, or ended.
class CountdownTest : public ::testing::Test {
 protected:
  void start(std::uint64_t seconds) {
    start_timer(app, handle, seconds);
    origin = clock->steady_now();
    sent_by_live = 1;
    to_come = seconds > 0 ? seconds - 1 : 0;
    ++sent;
    settle();
  }

  void advance(std::uint64_t seconds) {
    clock->advance(std::chrono::seconds(seconds));
    const auto due = std::min(seconds, to_come);
    to_come -= due;
    sent_by_live += due;
    sent += due;
    settle();
  }

  Result<void> stop() {
    auto result = stop_timer(handle);
    to_come = 0;
    settle();
    return result;
  }

  void settle() {
    ASSERT_TRUE(app.wait_for_events("timer-tick", sent));
    std::vector<Clock::steady_point> next;
    if (to_come > 0) next.push_back(origin + std::chrono::seconds(sent_by_live));
    ASSERT_TRUE(clock->wait_for_deadlines(next));
  }

  std::vector<std::uint64_t> ticks() const {
    std::vector<std::uint64_t> out;
    for (auto& e : app.events_named("timer-tick")) out.push_back(e.payload.at("remaining"));
    return out;
  }

  static std::string error_of(const Result<void>& r) { return r.ok() ? "null" : r.error(); }

  TempDir dir;
  LogCapture logs;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeApp app{dir.path()};
  TimerHandle handle{clock};

  Clock::steady_point origin;
  std::uint64_t sent_by_live = 0;  // ticks the live countdown has sent
  std::uint64_t to_come = 0;       // ticks the live countdown still owes
  size_t sent = 0;                 // ticks sent by every countdown
};

TEST_F(CountdownTest, SendsTheFirstTickAtOnceThenOneASecondDownToZero) {
  start(3);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{2}));
  advance(1);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{2, 1}));
  advance(1);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(app.events_named("timer-tick").back().payload, (nlohmann::json{{"remaining", 0}}));
  advance(5);
  EXPECT_EQ(ticks().size(), 3u);
}

TEST_F(CountdownTest, LateTicksAreSentAtOnceAndNoneIsSkipped) {
  start(10);
  advance(4);  // the task slept through four deadlines
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{9, 8, 7, 6, 5}));
  advance(1);
  EXPECT_EQ(ticks().back(), 4u);
}

TEST_F(CountdownTest, StopRightAfterStartUpHasNothingToStop) {
  EXPECT_EQ(error_of(stop()), "No active timer to stop");
}

TEST_F(CountdownTest, StopEndsTheCountdownAndEmptiesTheState) {
  start(600);
  advance(2);
  EXPECT_EQ(error_of(stop()), "null");
  advance(10);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{599, 598, 597}));
  EXPECT_EQ(error_of(stop()), "No active timer to stop");
}

TEST_F(CountdownTest, StopAfterTheCountdownEndedReportsThatItHadEnded) {
  start(2);
  advance(1);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(error_of(stop()), "Failed to send shutdown signal");
  EXPECT_EQ(error_of(stop()), "No active timer to stop");
}

TEST_F(CountdownTest, ZeroSecondsSendsOneTickWithZero) {
  start(0);
  EXPECT_EQ(ticks(), (std::vector<std::uint64_t>{0}));
  advance(3);
  EXPECT_EQ(ticks().size(), 1u);
  EXPECT_EQ(error_of(stop()), "Failed to send shutdown signal");
  EXPECT_EQ(error_of(stop()), "No active timer to stop");
}

TEST_F(CountdownTest, RestartReplacesTheRunningCountdown) {
  start(600);
  advance(10);
  start(100);
  advance(1);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t r = 599; r >= 589; --r) expected.push_back(r);
  expected.push_back(99);
  expected.push_back(98);
  EXPECT_EQ(ticks(), expected);
  EXPECT_EQ(error_of(stop()), "null");
}

TEST_F(CountdownTest, LogsEachStartAndOnlyTheStopsThatStoppedSomething) {
  start(600);
  EXPECT_TRUE(logs.has(log::Level::Info, "[start_timer] initial_seconds=600"));
  EXPECT_EQ(error_of(stop()), "null");
  EXPECT_EQ(error_of(stop()), "No active timer to stop");
  start(0);
  EXPECT_TRUE(logs.has(log::Level::Info, "[start_timer] initial_seconds=0"));
  EXPECT_EQ(error_of(stop()), "Failed to send shutdown signal");
  EXPECT_EQ(logs.count(log::Level::Info, "Timer stopped successfully"), 1u);
}

TEST(Countdown, RealClockTicksAtOnceAndStopsAWaitingCountdown) {
  TempDir dir;
  FakeApp app(dir.path());
  TimerHandle handle;
  start_timer(app, handle, 600);
  ASSERT_TRUE(app.wait_for_events("timer-tick", 1));
  EXPECT_EQ(app.events_named("timer-tick")[0].payload.at("remaining"), 599);
  EXPECT_TRUE(stop_timer(handle).ok());
  EXPECT_EQ(stop_timer(handle).error(), "No active timer to stop");
}

TEST(Countdown, TicksWhileEveryWorkerOfThePoolIsBusy) {
  TempDir dir;
  // Every worker of the pool held, as long generations hold them. What they wait on outlives the
  // program, whose end joins them.
  std::mutex mutex;
  std::condition_variable changed;
  unsigned held = 0;
  bool released = false;
  const unsigned workers = 4;
  FakeApp app(dir.path(), workers);
  for (unsigned i = 0; i < workers; ++i)
    app.runtime().post([&] {
      std::unique_lock lock(mutex);
      ++held;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    });
  struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& released;
    ~Release() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
  } release{mutex, changed, released};
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held == workers; }));
  }

  TimerHandle handle;
  start_timer(app, handle, 2);
  ASSERT_TRUE(app.wait_for_events("timer-tick", 2));
  EXPECT_EQ(app.events_named("timer-tick")[1].payload.at("remaining"), 0);
  EXPECT_EQ(stop_timer(handle).error(), "Failed to send shutdown signal");
}

TEST(SessionWindowSeconds, ElapsedAndRemainingByDate) {
  auto at = [](const char* text) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(*parse_rfc3339_seconds(text)));
  };
  const auto ten = at("2025-03-04T10:00:00Z");
  struct Case {
    const char* start;
    const char* end;
    std::chrono::system_clock::time_point now;
    std::uint64_t elapsed, remaining;
  } cases[] = {
      {"2025-03-04T10:00:00Z", "2025-03-04T10:25:00Z", ten + 600s + 700ms, 600, 899},
      {"2025-03-04T10:00:00Z", "2025-03-04T10:25:00Z", ten, 0, 1500},
      {"2025-03-04T10:00:00Z", "2025-03-04T10:25:00Z", ten + 1500s, 1500, 0},
      {"2025-03-04T10:00:00Z", "2025-03-04T10:25:00Z", ten - 1s, 0, 0},
      {"2025-03-04T10:00:00Z", "2025-03-04T10:25:00Z", ten + 1501s, 0, 0},
      // Offsets are honoured; fractions written in the texts are dropped.
      {"2025-03-04T12:00:00+02:00", "2025-03-04T10:25:00Z", ten + 60s, 60, 1440},
      {"2025-03-04T05:00:00-05:00", "2025-03-04T10:25:00.999Z", ten + 60s, 60, 1440},
      {"2025-03-04T10:00:00.999Z", "2025-03-04T10:25:00Z", ten + 1s, 1, 1499},
      {"2025-03-04t10:00:00z", "2025-03-04 10:25:00+00:00", ten + 1s, 1, 1499},
      // Unparsable texts and an end before the start give 0.
      {"2025-03-04T10:00:00", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"2025-03-04T10:00:00Z", "tomorrow", ten + 1s, 0, 0},
      {"2025-02-30T10:00:00Z", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"2025-03-04T24:00:00Z", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"2025-03-04T10:00:00+0200", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"2025-03-04T10:00:00Z trailing", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"2025-03-04T10:00:00.Z", "2025-03-04T10:25:00Z", ten + 1s, 0, 0},
      {"", "", ten, 0, 0},
      {"2025-03-04T10:25:00Z", "2025-03-04T10:00:00Z", ten + 60s, 0, 0},
  };
  for (auto& c : cases) {
    auto got = session_window_seconds(c.start, c.end, c.now);
    EXPECT_EQ(got.elapsed, c.elapsed) << c.start << " .. " << c.end;
    EXPECT_EQ(got.remaining, c.remaining) << c.start << " .. " << c.end;
  }
}

TEST(OpenTime, FormsWithTheLocalOffsetAndShortestFraction) {
  using std::chrono::nanoseconds;
  const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1741107909));
  struct Case {
    nanoseconds fraction;
    int offset;
    const char* rfc3339;
    const char* display;
  } cases[] = {
      {nanoseconds(0), 0, "2025-03-04T17:05:09+00:00", "2025-03-04 17:05:09 +00:00"},
      {120ms, 3600, "2025-03-04T18:05:09.120+01:00", "2025-03-04 18:05:09.120 +01:00"},
      {123456us, -19800, "2025-03-04T11:35:09.123456-05:30", "2025-03-04 11:35:09.123456 -05:30"},
      {nanoseconds(1), 0, "2025-03-04T17:05:09.000000001+00:00",
       "2025-03-04 17:05:09.000000001 +00:00"},
      {nanoseconds(0), -18 * 3600, "2025-03-03T23:05:09-18:00", "2025-03-03 23:05:09 -18:00"},
  };
  for (auto& c : cases) {
    auto texts = format_open_time(base + c.fraction, c.offset);
    EXPECT_EQ(texts.rfc3339, c.rfc3339);
    EXPECT_EQ(texts.display, c.display);
  }
}

TEST(InitTimer, StoresAndSavesTheOpeningTime) {
  TempDir dir;
  FakeApp app(dir.path());
  LogCapture logs;
  ASSERT_TRUE(init_timer(app).ok());
  auto stored = app.store().get("app_open_since");
  ASSERT_TRUE(stored && stored->is_string());
  const std::string text = stored->get<std::string>();
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)")))
      << text;

  std::ifstream file(app.store().path());
  auto saved = nlohmann::json::parse(file);
  EXPECT_EQ(saved.at("app_open_since"), text);

  // The logged form is the same instant with blanks around the time.
  std::string display = text;
  display[10] = ' ';
  display.insert(display.size() - 6, " ");
  EXPECT_TRUE(logs.has(log::Level::Info, "App opened at: " + display));
}

TEST(InitTimer, ReportsAStoreThatCannotBeSaved) {
  TempDir dir;
  FakeApp app(dir.path());
  // The store's folder is a plain file: nothing can be written there.
  fs::remove_all(app.folders().app_data);
  std::ofstream(app.folders().app_data) << "x";
  auto result = init_timer(app);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Failed to persist store: ", 0), 0u) << result.error();
  EXPECT_TRUE(app.store().has("app_open_since"));
}

}  // namespace
}  // namespace velmora
