#pragma once
// The job scheduler: recurring jobs, each due at the times its cron schedule matches.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "reminders/cron/cron.h"

namespace velmora::reminders::cron {

struct Job {
  Schedule schedule;
  // The schedule's fields are read in the time of this fixed offset east of UTC.
  std::chrono::seconds utc_offset{0};
  // Makes the task of one run; the scheduler starts it at every due time.
  std::function<asio::awaitable<void>()> run;
};

class JobScheduler {
 public:
  virtual ~JobScheduler() = default;
  virtual Result<void> add(Job job) = 0;
  // Jobs come due only once the scheduler is started.
  virtual Result<void> start() = 0;
};

// The program's scheduler: every job waits on `clock` for its next due time and runs its tasks
// on `executor`. A due time that passed while the machine slept is run once on waking. Dropping the
// scheduler ends its jobs.
std::unique_ptr<JobScheduler> make_job_scheduler(asio::any_io_executor executor,
                                                 std::shared_ptr<Clock> clock);

}  // namespace velmora::reminders::cron
