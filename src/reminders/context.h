#pragma once
// What the reminder and coaching jobs share for the life of the process: the clock they wait on,
// the account and coach services they are handed, the started job scheduler and the
// encourage-start interval. The program holds one for its whole run; tests build a Context of their
// own.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/app.h"
#include "base/clock.h"
#include "base/result.h"
#include "reminders/cron/job_scheduler.h"

namespace velmora::reminders {

// What the coaching jobs ask of the account services and of the coach.
struct CoachingServices {
  using Generate = std::function<Result<std::string>(App&, const std::string& user_name,
                                                     std::optional<std::uint32_t> sessions_today)>;

  // The product API's user record; the request ends by `time_limit` at the latest.
  std::function<Result<nlohmann::json>(App&, std::chrono::milliseconds time_limit)>
      fetch_user_profile;
  std::function<bool(App&)> is_ai_enabled;
  Generate generate_encourage_start_message;
  Generate generate_encourage_next_day_message;
};

// A number of minutes written once: the first write wins, and a read of the empty cell fixes it
// at the default.
class IntervalCell {
 public:
  static constexpr std::uint64_t kDefaultMinutes = 120;

  void set(std::uint64_t minutes) {
    std::call_once(once_, [&] { minutes_ = minutes; });
  }
  std::uint64_t get() {
    std::call_once(once_, [&] { minutes_ = kDefaultMinutes; });
    return minutes_;
  }

 private:
  std::once_flag once_;
  std::uint64_t minutes_ = 0;
};

struct Context {
  using CreateJobScheduler =
      std::function<Result<std::unique_ptr<cron::JobScheduler>>(App&, std::shared_ptr<Clock>)>;

  Context(std::shared_ptr<Clock> clock, CoachingServices services);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::shared_ptr<Clock> clock;
  CoachingServices services;
  // A profile request that has not answered by then fails its run, so that one stalled call
  // cannot hold up the coaching series.
  std::chrono::milliseconds profile_time_limit = std::chrono::seconds(30);
  CreateJobScheduler create_job_scheduler;

  // The started job scheduler, kept for the rest of the process. The lock is held through the
  // whole start-up, so a second start-up waits and then finds it.
  std::mutex scheduler_mutex;
  std::unique_ptr<cron::JobScheduler> scheduler;

  // The interval of the encourage-start runs, also the delay of the encourage-next-day run.
  IntervalCell encourage_start_interval;
};

}  // namespace velmora::reminders
