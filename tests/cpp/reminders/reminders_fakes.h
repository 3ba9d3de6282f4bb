#pragma once
// Test doubles of the reminder jobs: a virtual clock moved by hand, the log read back with its
// targets, the coach and account services, a job scheduler that fails on request.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "fake_app.h"
#include "log_capture.h"
#include "reminders/context.h"
#include "reminders/cron/job_scheduler.h"

namespace velmora::reminders::testing {

using namespace std::chrono_literals;

// The log targets of the reminder jobs.
inline constexpr const char* kSchedulerTarget = "velmora_lib::script::scheduler";
inline constexpr const char* kStartupTarget = "velmora_lib::scheduler";
inline constexpr const char* kDailyTarget = "velmora_lib::script::scheduler::jobs::daily_greetings";
inline constexpr const char* kStartTarget = "velmora_lib::script::scheduler::jobs::encourage_start";
inline constexpr const char* kNextDayTarget =
    "velmora_lib::script::scheduler::jobs::encourage_next_day";

// Time stands still until the test moves it; every wait ends when the time reaches its due time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start) : now_(start) {}

  time_point now() const override;
  // The monotonic time runs with the wall clock, from the same origin.
  steady_point steady_now() const override { return steady_point(now().time_since_epoch()); }
  asio::awaitable<void> sleep(std::chrono::seconds duration) override;
  asio::awaitable<void> sleep_until(time_point due) override;
  asio::awaitable<void> wait_until(steady_point deadline) override {
    return sleep_until(time_point(deadline.time_since_epoch()));
  }

  // The duration of the next sleep() asked for, in the order asked (waits up to 10 s for it).
  std::optional<std::chrono::seconds> next_sleep();
  // Waits up to 10 s until `count` waits are pending; their due times, earliest first.
  std::vector<time_point> pending(size_t count);
  void advance(std::chrono::seconds by);
  void advance_to(time_point when);

 private:
  struct Waiter;
  struct LeaveOnEnd;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_;
  std::deque<std::chrono::seconds> sleeps_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// UTC time from a "YYYY-MM-DD HH:MM:SS" text.
Clock::time_point utc(const std::string& text);

// Sets TZ for the rest of the test (POSIX form, e.g. "UTC-2" for two hours east of UTC).
void set_time_zone(const char* tz);

using ::velmora::testing::LogCapture;
using LogLine = LogCapture::Record;

// The coach and the account services, answering as the test sets them.
class FakeServices {
 public:
  struct Call {
    std::string kind;  // "start" or "next day"
    std::string name;
    std::optional<std::uint32_t> count;
  };

  CoachingServices services();

  void set_ai_enabled(bool on);
  void set_profile(Result<nlohmann::json> profile);
  void set_generation_error(std::string error);
  std::vector<Call> calls() const;
  int profile_requests() const;
  // The time limit that the last profile request was given.
  std::chrono::milliseconds profile_time_limit() const;

 private:
  struct State {
    mutable std::mutex mutex;
    bool ai_enabled = true;
    Result<nlohmann::json> profile = nlohmann::json::object();
    std::optional<std::string> generation_error;
    std::vector<Call> calls;
    int profile_requests = 0;
    std::chrono::milliseconds profile_time_limit{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A job scheduler that keeps its jobs without running them and fails where it is told to.
struct FakeJobSchedulerPlan {
  std::optional<std::string> create_error;
  std::optional<size_t> fail_add_at;  // index of the add that fails
  std::optional<std::string> start_error;
  // What the scheduler did, readable after the test dropped it.
  std::shared_ptr<size_t> added = std::make_shared<size_t>(0);
  std::shared_ptr<bool> started = std::make_shared<bool>(false);
  std::shared_ptr<int> created = std::make_shared<int>(0);
};
Context::CreateJobScheduler fake_job_scheduler(FakeJobSchedulerPlan plan);

// The profile of a signed-in user as the product API sends it.
nlohmann::json profile_with(const nlohmann::json& name, const nlohmann::json& today_completed);

// One test's world: a fake app on a virtual clock set to `start` (UTC), the machine in UTC, the
// log captured. The app goes first at the end, so no task outlives what it uses.
struct Rig {
  explicit Rig(const std::string& start = "2025-01-06 08:00:00");

  velmora::testing::TempDir dir;
  LogCapture log;
  std::shared_ptr<ManualClock> clock;
  FakeServices services;
  Context context;
  velmora::testing::FakeApp app{dir.path()};
};

// Runs `task` on the app's runtime and waits for its result.
template <class T>
T run(App& app, asio::awaitable<T> task) {
  return asio::co_spawn(app.runtime().executor(), std::move(task), asio::use_future).get();
}

}  // namespace velmora::reminders::testing
