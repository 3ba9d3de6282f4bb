#include "reminders_fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace velmora::reminders::testing {
using nlohmann::json;

struct ManualClock::Waiter {
  time_point due;
  std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, bool)>> wake;
};

// Takes a waiter off the clock's list when it goes. A named type rather than one local to the
// coroutine: a coroutine frame holding a local type trips GCC's subobject-linkage warning once the
// file is compiled inside a combined unit.
struct ManualClock::LeaveOnEnd {
  ManualClock* clock;
  std::shared_ptr<Waiter> waiter;
  ~LeaveOnEnd() {
    std::lock_guard lock(clock->mutex_);
    std::erase(clock->waiters_, waiter);
  }
};

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<void> ManualClock::sleep(std::chrono::seconds duration) {
  time_point due;
  {
    std::lock_guard lock(mutex_);
    due = now_ + duration;
    sleeps_.push_back(duration);
  }
  changed_.notify_all();
  co_await sleep_until(due);
}

asio::awaitable<void> ManualClock::sleep_until(time_point due) {
  auto waiter = std::make_shared<Waiter>();
  waiter->due = due;
  waiter->wake =
      std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, bool)>>(
          co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    if (now_ >= due) co_return;
    waiters_.push_back(waiter);
  }
  changed_.notify_all();
  // Leaves the list however the wait ends, also when its frame is dropped at shut-down.
  const LeaveOnEnd leave{this, waiter};
  co_await waiter->wake->async_receive(asio::use_awaitable);
}

std::optional<std::chrono::seconds> ManualClock::next_sleep() {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, 10s, [&] { return !sleeps_.empty(); })) return std::nullopt;
  auto d = sleeps_.front();
  sleeps_.pop_front();
  return d;
}

std::vector<Clock::time_point> ManualClock::pending(size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, 10s, [&] { return waiters_.size() >= count; });
  std::vector<time_point> dues;
  for (auto& w : waiters_) dues.push_back(w->due);
  std::sort(dues.begin(), dues.end());
  return dues;
}

void ManualClock::advance(std::chrono::seconds by) {
  advance_to(now() + by);
}

void ManualClock::advance_to(time_point when) {
  std::lock_guard lock(mutex_);
  now_ = when;
  std::erase_if(waiters_, [&](const std::shared_ptr<Waiter>& w) {
    if (w->due > now_) return false;
    w->wake->try_send(asio::error_code{}, true);
    return true;
  });
}

Clock::time_point utc(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  EXPECT_FALSE(in.fail()) << text;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

void set_time_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

CoachingServices FakeServices::services() {
  auto state = state_;
  auto generate = [state](const char* kind) {
    return [state, kind](App&, const std::string& name,
                         std::optional<std::uint32_t> count) -> Result<std::string> {
      std::lock_guard lock(state->mutex);
      state->calls.push_back({kind, name, count});
      if (state->generation_error) return fail(*state->generation_error);
      return fmt::format("{}: keep going, {}", kind, name);
    };
  };
  return CoachingServices{
      [state](App&, std::chrono::milliseconds time_limit) -> Result<json> {
        std::lock_guard lock(state->mutex);
        ++state->profile_requests;
        state->profile_time_limit = time_limit;
        return state->profile;
      },
      [state](App&) {
        std::lock_guard lock(state->mutex);
        return state->ai_enabled;
      },
      generate("start"),
      generate("next day"),
  };
}

void FakeServices::set_ai_enabled(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->ai_enabled = on;
}

void FakeServices::set_profile(Result<json> profile) {
  std::lock_guard lock(state_->mutex);
  state_->profile = std::move(profile);
}

void FakeServices::set_generation_error(std::string error) {
  std::lock_guard lock(state_->mutex);
  state_->generation_error = std::move(error);
}

std::vector<FakeServices::Call> FakeServices::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::chrono::milliseconds FakeServices::profile_time_limit() const {
  std::lock_guard lock(state_->mutex);
  return state_->profile_time_limit;
}

int FakeServices::profile_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->profile_requests;
}

namespace {
class FakeJobScheduler final : public cron::JobScheduler {
 public:
  explicit FakeJobScheduler(FakeJobSchedulerPlan plan) : plan_(std::move(plan)) {}
  Result<void> add(cron::Job) override {
    if (plan_.fail_add_at == *plan_.added) return fail("the job table is full");
    ++*plan_.added;
    return {};
  }
  Result<void> start() override {
    if (plan_.start_error) return fail(*plan_.start_error);
    *plan_.started = true;
    return {};
  }

 private:
  FakeJobSchedulerPlan plan_;
};
}  // namespace

Context::CreateJobScheduler fake_job_scheduler(FakeJobSchedulerPlan plan) {
  return [plan](App&, std::shared_ptr<Clock>) -> Result<std::unique_ptr<cron::JobScheduler>> {
    ++*plan.created;
    if (plan.create_error) return fail(*plan.create_error);
    return std::unique_ptr<cron::JobScheduler>(std::make_unique<FakeJobScheduler>(plan));
  };
}

Rig::Rig(const std::string& start)
    : clock(std::make_shared<ManualClock>(utc(start))), context(clock, services.services()) {
  dir.point_home_here();
  set_time_zone("UTC0");
}

json profile_with(const json& name, const json& today_completed) {
  return json{{"data", {{"name", name}}},
              {"meta", {{"stats", {{"goal", {{"today_completed", today_completed}}}}}}}};
}

}  // namespace velmora::reminders::testing
