#include "reminders/cron/job_scheduler.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/logging.h"

namespace velmora::reminders::cron {
namespace {

asio::awaitable<void> keep_running(asio::any_io_executor executor, Job job,
                                   std::shared_ptr<Clock> clock,
                                   std::shared_ptr<const std::atomic<bool>> alive) {
  auto after = clock->now();
  while (*alive) {
    const auto next = next_due(job.schedule, after, job.utc_offset);
    if (!next) {
      log::error("velmora_lib::script::scheduler", "A scheduled job stops: {}", next.error());
      co_return;
    }
    const auto due = *next;
    co_await clock->sleep_until(due);
    if (!*alive) break;
    asio::co_spawn(executor, job.run(), asio::detached);
    // Counting on from the later of the two runs a slept-through due time once, not once for
    // every time it passed.
    after = std::max<Clock::time_point>(clock->now(), due);
  }
}

class CronScheduler final : public JobScheduler {
 public:
  CronScheduler(asio::any_io_executor executor, std::shared_ptr<Clock> clock)
      : executor_(std::move(executor)), clock_(std::move(clock)) {}
  ~CronScheduler() override { *alive_ = false; }

  Result<void> add(Job job) override {
    if (started_) {
      launch(std::move(job));
    } else {
      waiting_.push_back(std::move(job));
    }
    return {};
  }

  Result<void> start() override {
    if (started_) return fail("the job scheduler is already running");
    started_ = true;
    for (auto& job : waiting_) launch(std::move(job));
    waiting_.clear();
    return {};
  }

 private:
  void launch(Job job) {
    asio::co_spawn(executor_, keep_running(executor_, std::move(job), clock_, alive_),
                   asio::detached);
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::vector<Job> waiting_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<JobScheduler> make_job_scheduler(asio::any_io_executor executor,
                                                 std::shared_ptr<Clock> clock) {
  return std::make_unique<CronScheduler>(std::move(executor), std::move(clock));
}

}  // namespace velmora::reminders::cron
