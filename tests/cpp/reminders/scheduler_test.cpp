#include "reminders/scheduler.h"

#include <gtest/gtest.h>

#include "reminders/encourage_start.h"
#include "reminders_fakes.h"

namespace velmora::reminders {
namespace {
using namespace std::chrono_literals;
using testing::LogLine;
using testing::Rig;
using testing::utc;

const LogLine kEncourageRegistered{
    testing::kStartTarget, log::Level::Info,
    "Encourage start notification job registered (interval: 120 minutes)"};
const LogLine kDailyRegistered{testing::kDailyTarget, log::Level::Info,
                               "Daily reminder jobs registered (9 AM, 2 PM, 5 PM)"};
const LogLine kAllRegistered{testing::kSchedulerTarget, log::Level::Info,
                             "All jobs registered successfully"};

// The start-up's own lines, without those of the encourage-start task it set going.
std::vector<LogLine> startup_lines(const Rig& rig) {
  auto lines = rig.log.all();
  std::erase_if(lines, [](const LogLine& l) {
    return l.message == "Encourage start job scheduled to run in 3 minutes";
  });
  return lines;
}

testing::FakeJobSchedulerPlan plan_where(void (*failure)(testing::FakeJobSchedulerPlan&)) {
  testing::FakeJobSchedulerPlan plan;
  failure(plan);
  return plan;
}

TEST(SchedulerStartup, LogsAndStateForEachOutcome) {
  struct Case {
    const char* name;
    testing::FakeJobSchedulerPlan plan;
    std::vector<LogLine> expected;
    bool series_running;
  } cases[] = {
      {"success",
       plan_where([](auto&) {}),
       {kEncourageRegistered,
        kDailyRegistered,
        kAllRegistered,
        {testing::kSchedulerTarget, log::Level::Info,
         "Scheduler initialized and started with all jobs registered"},
        {testing::kStartupTarget, log::Level::Info,
         "Scheduler initialized successfully on app start"}},
       true},
      {"create fails",
       plan_where([](auto& p) { p.create_error = "out of timers"; }),
       {{testing::kStartupTarget, log::Level::Error,
         "Failed to initialize scheduler: Failed to create scheduler: out of timers"}},
       false},
      {"morning add fails",
       plan_where([](auto& p) { p.fail_add_at = 0; }),
       {kEncourageRegistered,
        {testing::kStartupTarget, log::Level::Error,
         "Failed to initialize scheduler: Failed to add morning reminder job: the job table is "
         "full"}},
       true},
      {"afternoon add fails",
       plan_where([](auto& p) { p.fail_add_at = 1; }),
       {kEncourageRegistered,
        {testing::kStartupTarget, log::Level::Error,
         "Failed to initialize scheduler: Failed to add afternoon reminder job: the job table is "
         "full"}},
       true},
      {"evening add fails",
       plan_where([](auto& p) { p.fail_add_at = 2; }),
       {kEncourageRegistered,
        {testing::kStartupTarget, log::Level::Error,
         "Failed to initialize scheduler: Failed to add evening reminder job: the job table is "
         "full"}},
       true},
      {"start fails",
       plan_where([](auto& p) { p.start_error = "clock unavailable"; }),
       {kEncourageRegistered,
        kDailyRegistered,
        kAllRegistered,
        {testing::kStartupTarget, log::Level::Error,
         "Failed to initialize scheduler: Failed to start scheduler: clock unavailable"}},
       true},
  };
  for (auto& c : cases) {
    Rig rig("2025-01-06 08:00:00");
    rig.context.create_job_scheduler = testing::fake_job_scheduler(c.plan);
    const bool succeeds = std::string(c.name) == "success";

    start_scheduler(rig.app, rig.context);

    EXPECT_EQ(startup_lines(rig), c.expected) << c.name;
    EXPECT_EQ(rig.context.scheduler != nullptr, succeeds) << c.name;
    EXPECT_EQ(*c.plan.started, succeeds) << c.name;
    // Pending waits: the encourage-start series (3 minutes) and, after a success only, the
    // greeting (2 seconds).
    std::vector<Clock::time_point> waits;
    if (succeeds) waits.push_back(utc("2025-01-06 08:00:02"));
    if (c.series_running) waits.push_back(utc("2025-01-06 08:03:00"));
    EXPECT_EQ(rig.clock->pending(waits.size()), waits) << c.name;
  }
}

TEST(SchedulerStartup, ASecondStartFindsTheSchedulerAndDoesNothing) {
  Rig rig("2025-01-06 08:00:00");
  testing::FakeJobSchedulerPlan plan;
  rig.context.create_job_scheduler = testing::fake_job_scheduler(plan);
  start_scheduler(rig.app, rig.context);
  EXPECT_EQ(rig.clock->pending(2).size(), 2u);
  const auto before = startup_lines(rig).size();

  start_scheduler(rig.app, rig.context);
  auto lines = startup_lines(rig);
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + before, lines.end()),
            (std::vector<LogLine>{
                {testing::kSchedulerTarget, log::Level::Warn, "Scheduler already initialized"},
                {testing::kStartupTarget, log::Level::Info,
                 "Scheduler initialized successfully on app start"}}));
  EXPECT_EQ(*plan.created, 1);
  EXPECT_EQ(*plan.added, 3u);
  EXPECT_EQ(rig.clock->pending(2).size(), 2u) << "no second series and no second greeting";
}

TEST(SchedulerStartup, TheRealSchedulerRunsTheDailyReminders) {
  Rig rig("2025-01-06 08:59:58");
  EXPECT_TRUE(rig.app.store().set("user", nlohmann::json::object()));
  start_scheduler(rig.app, rig.context);
  ASSERT_NE(rig.context.scheduler, nullptr);
  // The greeting, then the morning reminder.
  EXPECT_EQ(rig.clock->pending(5).front(), utc("2025-01-06 09:00:00"));
  rig.clock->advance(2s);
  for (int i = 0; i < 1000 && rig.app.notifications().size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(rig.app.notifications(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Good Morning! 🌅",
                 "Ready to start your deep work sessions? Let's make today productive!"},
                {"Good Morning! 🌅",
                 "Ready to start your deep work sessions? Let's make today productive!"}}));
}

TEST(EncourageStartInterval, FirstValueStays) {
  Rig rig;
  EXPECT_EQ(get_encourage_start_interval(rig.context), 120u) << "never written";

  Rig written;
  set_encourage_start_interval(written.context, 30);
  set_encourage_start_interval(written.context, 45);
  EXPECT_EQ(get_encourage_start_interval(written.context), 30u);
  EXPECT_TRUE(written.log.all().empty()) << "the start-up hook writes the line itself";

  Rig read_first;
  EXPECT_EQ(get_encourage_start_interval(read_first.context), 120u);
  set_encourage_start_interval(read_first.context, 30);
  EXPECT_EQ(get_encourage_start_interval(read_first.context), 120u);
}

}  // namespace
}  // namespace velmora::reminders
