#include "app/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

class LifecycleTest : public ::testing::Test {
 protected:
  void record(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  LogCapture log_;
  TempDir dir_;
  FakeApp app_{dir_.path()};
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

TEST_F(LifecycleTest, StartUpRunsInOrderAndDoesNotWaitForTheScheduler) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> scheduler_ran;
  std::promise<void> thread_started;
  auto started = thread_started.get_future();
  StartupHooks hooks;
  hooks.log_gpu_info = [&] { record("gpu"); };
  hooks.set_encourage_start_interval = [&](std::uint64_t m) {
    record("interval " + std::to_string(m));
  };
  hooks.run_scheduler_thread = [&](App&) {
    record("scheduler thread");
    thread_started.set_value();
    released.wait();  // blocks like the real scheduler start
    log::info("velmora_lib::scheduler", "scheduler started");
    scheduler_ran.set_value();
  };
  hooks.init_timer = [&](App&) -> Result<void> {
    // The scheduler thread is already on its way when the timer starts.
    started.wait_for(std::chrono::seconds(10));
    record("timer");
    return {};
  };
  std::thread scheduler_start;
  ASSERT_TRUE(setup_app(app_, hooks, scheduler_start).ok());
  EXPECT_EQ(steps_, (std::vector<std::string>{"gpu", "interval 120", "scheduler thread", "timer"}));
  release.set_value();
  scheduler_ran.get_future().wait();
  scheduler_start.join();
  const auto records = log_.all();
  const auto at = [&](auto match) {
    return std::find_if(records.begin(), records.end(), match) - records.begin();
  };
  const auto interval = at([](const LogCapture::Record& r) {
    return r.target == "velmora_lib::script::scheduler::jobs::encourage_start" &&
           r.level == log::Level::Info &&
           r.message == "Encourage start interval set to 120 minutes";
  });
  ASSERT_LT(interval, std::ssize(records));
  EXPECT_LT(interval, at([](const LogCapture::Record& r) {
              return r.message.find("scheduler started") != std::string::npos;
            }));
}

TEST_F(LifecycleTest, TimerFailureIsLoggedAndStartUpGoesOn) {
  StartupHooks hooks;
  hooks.init_timer = [](App&) -> Result<void> { return fail("store unavailable"); };
  std::thread scheduler_start;
  EXPECT_TRUE(setup_app(app_, hooks, scheduler_start).ok());
  EXPECT_FALSE(scheduler_start.joinable());
  EXPECT_TRUE(
      log_.has("velmora_lib", log::Level::Error, "Failed to initialize timer: store unavailable"));
}

TEST_F(LifecycleTest, ModulesNotInTheBuildAreSkipped) {
  std::thread scheduler_start;
  EXPECT_TRUE(setup_app(app_, StartupHooks{}, scheduler_start).ok());
  on_second_instance(app_, StartupHooks{}, {"velmora", "?key=abc"}, "/");
  run_exit_steps(app_, StartupHooks{});
}

TEST_F(LifecycleTest, SecondLaunchStartsOneSlackExchangeWithItsArguments) {
  std::promise<std::vector<std::string>> got;
  StartupHooks hooks;
  hooks.exchange_slack_token = [&](App&, std::vector<std::string> args) {
    got.set_value(std::move(args));
  };
  auto main = app_.add_window("main");
  on_second_instance(app_, hooks, {"/opt/velmora", "velmora://x?key=abc"}, "/home/u");
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"/opt/velmora", "velmora://x?key=abc"}));
  EXPECT_TRUE(main->calls().empty());  // no window shown or focused
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(LifecycleTest, ExitSwitchesTheProxyOffThenStopsTheDetector) {
  StartupHooks hooks;
  hooks.switch_proxy_off_if_ours = [&](App&) { record("proxy off"); };
  hooks.stop_presence_detector = [&](App&) { record("detector stopped"); };
  run_exit_steps(app_, hooks);
  EXPECT_EQ(steps_, (std::vector<std::string>{"proxy off", "detector stopped"}));
}

// The modules' background work ends last, once nothing is left that could start more of it.
TEST_F(LifecycleTest, ExitEndsTheBackgroundWorkLast) {
  StartupHooks hooks;
  hooks.switch_proxy_off_if_ours = [&](App&) { record("proxy off"); };
  hooks.stop_presence_detector = [&](App&) { record("detector stopped"); };
  hooks.stop_background_work = [&](App&) { record("background stopped"); };
  run_exit_steps(app_, hooks);
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"proxy off", "detector stopped", "background stopped"}));
}

}  // namespace
}  // namespace velmora
