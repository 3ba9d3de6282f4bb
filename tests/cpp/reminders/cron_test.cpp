#include "reminders/cron/cron.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "reminders/cron/job_scheduler.h"
#include "reminders_fakes.h"

namespace velmora::reminders::cron {
namespace {
using namespace std::chrono;
using testing::utc;

// 2025-01-06 is a Monday.
TEST(CronNextDue, Table) {
  struct Case {
    const char* expression;
    const char* now;  // UTC
    hours offset;     // of the time the fields are read in, east of UTC
    const char* due;  // UTC
  } cases[] = {
      {"0 0 9 * * *", "2025-01-06 08:59:59", 0h, "2025-01-06 09:00:00"},
      {"0 0 9 * * *", "2025-01-06 09:00:00", 0h, "2025-01-07 09:00:00"},
      {"0 0 9 * * *", "2025-01-06 09:00:30", 0h, "2025-01-07 09:00:00"},
      {"0 0 14 * * *", "2025-01-06 09:00:30", 0h, "2025-01-06 14:00:00"},
      {"0 0 17 * * *", "2025-01-06 17:00:01", 0h, "2025-01-07 17:00:00"},
      {"* * * * * *", "2025-01-06 10:00:00", 0h, "2025-01-06 10:00:01"},
      // month and year rollover
      {"0 30 23 * * *", "2025-01-31 23:45:00", 0h, "2025-02-01 23:30:00"},
      {"0 0 0 1 1 *", "2025-12-31 23:59:59", 0h, "2026-01-01 00:00:00"},
      {"0 0 0 * 12 *", "2025-12-31 00:00:01", 0h, "2026-12-01 00:00:00"},
      {"59 59 23 31 12 *", "2025-12-31 23:59:59", 0h, "2026-12-31 23:59:59"},
      {"0 0 12 31 * *", "2025-04-01 00:00:00", 0h, "2025-05-31 12:00:00"},
      {"0 0 0 29 2 *", "2025-03-01 00:00:00", 0h, "2028-02-29 00:00:00"},
      // steps, ranges and lists
      {"*/15 * * * * *", "2025-01-06 10:00:14", 0h, "2025-01-06 10:00:15"},
      {"0 */20 * * * *", "2025-01-06 10:41:00", 0h, "2025-01-06 11:00:00"},
      {"10/20 * * * * *", "2025-01-06 10:00:31", 0h, "2025-01-06 10:00:50"},
      {"0 0 9-17/4 * * *", "2025-01-06 13:00:00", 0h, "2025-01-06 17:00:00"},
      {"0 0 9-17/4 * * *", "2025-01-06 17:00:00", 0h, "2025-01-07 09:00:00"},
      {"0 0 9-9 * * *", "2025-01-06 09:00:00", 0h, "2025-01-07 09:00:00"},
      {"30 5 10 1,15 3,9 *", "2025-03-15 10:05:30", 0h, "2025-09-01 10:05:30"},
      // day of week: Sunday is 0 and 7; with a day of month both must match
      {"0 0 8 * * 1-5", "2025-01-10 09:00:00", 0h, "2025-01-13 08:00:00"},
      {"0 0 8 * * 7", "2025-01-06 00:00:00", 0h, "2025-01-12 08:00:00"},
      {"0 0 8 * * 0", "2025-01-06 00:00:00", 0h, "2025-01-12 08:00:00"},
      {"0 0 0 13 * 5", "2025-01-01 00:00:00", 0h, "2025-06-13 00:00:00"},
      {"0 0 8 * * 3-3", "2025-01-06 00:00:00", 0h, "2025-01-08 08:00:00"},
      {"0 0 0 29 2 1", "2025-01-01 00:00:00", 0h, "2044-02-29 00:00:00"},  // 19 years on
      // fields read at a fixed offset from UTC
      {"0 0 9 * * *", "2025-01-06 06:00:00", 2h, "2025-01-06 07:00:00"},
      {"0 0 0 1 1 *", "2025-12-31 23:00:00", -5h, "2026-01-01 05:00:00"},
      {"0 0 1 * * *", "2025-01-06 22:30:00", 2h, "2025-01-06 23:00:00"},
      {"  0  0 9 * * *  ", "2025-01-06 08:00:00", 0h, "2025-01-06 09:00:00"},
  };
  for (const auto& c : cases) {
    auto schedule = parse(c.expression);
    ASSERT_TRUE(schedule.ok()) << c.expression << ": " << schedule.error();
    auto due = next_due(*schedule, utc(c.now), c.offset);
    ASSERT_TRUE(due.ok()) << c.expression << ": " << due.error();
    EXPECT_EQ(*due, floor<seconds>(utc(c.due))) << c.expression << " after " << c.now;
  }
}

TEST(CronNextDue, IsStrictlyAfterAFractionOfASecond) {
  auto schedule = parse("0 0 9 * * *");
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(next_due(*schedule, utc("2025-01-06 08:59:59") + 999ms, 0s).value(),
            floor<seconds>(utc("2025-01-06 09:00:00")));
}

// A schedule that matches nothing (one that parsing would refuse) ends the search with an error
// instead of looking forever.
TEST(CronNextDue, AScheduleThatNeverMatchesGivesAnError) {
  struct Case {
    const char* empty;
    void (*change)(Schedule&);
  } cases[] = {
      {"day of week", [](Schedule& s) { s.days_of_week.reset(); }},
      {"day of month", [](Schedule& s) { s.days_of_month.reset(); }},
      {"month", [](Schedule& s) { s.months.reset(); }},
      {"hour", [](Schedule& s) { s.hours.reset(); }},
      {"second", [](Schedule& s) { s.seconds.reset(); }},
  };
  for (const auto& c : cases) {
    auto schedule = parse("0 0 9 * * *").value();
    c.change(schedule);
    auto due = next_due(schedule, utc("2025-01-06 08:00:00"), 0s);
    ASSERT_FALSE(due.ok()) << "no " << c.empty;
    EXPECT_EQ(due.error(),
              "The cron schedule never comes due: no time matches it within 400 years");
  }
}

// Makes a job that counts how often the scheduler started it.
Job counting_job(const char* expression, std::atomic<int>& runs) {
  return {parse(expression).value(), 0s, [&runs]() -> asio::awaitable<void> {
            ++runs;
            return []() -> asio::awaitable<void> { co_return; }();
          }};
}

// Three days asleep: each daily job runs once on waking, not once for every day it missed.
TEST(JobScheduler, AMachineThatSleptDaysRunsEachJobOnceOnWaking) {
  testing::Rig rig("2025-01-06 08:00:00");
  auto scheduler = make_job_scheduler(rig.app.runtime().executor(), rig.clock);
  std::array<std::atomic<int>, 3> runs{};
  const char* expressions[] = {"0 0 9 * * *", "0 0 14 * * *", "0 0 17 * * *"};
  for (size_t i = 0; i < runs.size(); ++i)
    ASSERT_TRUE(scheduler->add(counting_job(expressions[i], runs[i])).ok());
  ASSERT_TRUE(scheduler->start().ok());
  ASSERT_EQ(rig.clock->pending(3).size(), 3u);

  rig.clock->advance_to(utc("2025-01-09 08:30:00"));
  // A job starts its runs before it waits again, so once all three wait the count is final.
  EXPECT_EQ(rig.clock->pending(3),
            (std::vector<Clock::time_point>{utc("2025-01-09 09:00:00"), utc("2025-01-09 14:00:00"),
                                            utc("2025-01-09 17:00:00")}));
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << expressions[i];
}

TEST(JobScheduler, AJobThatNeverComesDueStopsWithAnErrorLine) {
  testing::Rig rig("2025-01-06 08:00:00");
  auto scheduler = make_job_scheduler(rig.app.runtime().executor(), rig.clock);
  std::atomic<int> runs{0};
  auto job = counting_job("0 0 9 * * *", runs);
  job.schedule.days_of_week.reset();
  ASSERT_TRUE(scheduler->add(std::move(job)).ok());
  ASSERT_TRUE(scheduler->start().ok());
  ASSERT_TRUE(rig.log.wait_for_part("A scheduled job stops: The cron schedule never comes due"));
  EXPECT_EQ(rig.log.all().back(),
            (testing::LogLine{testing::kSchedulerTarget, log::Level::Error,
                              "A scheduled job stops: The cron schedule never comes due: no time "
                              "matches it within 400 years"}));
  EXPECT_EQ(runs, 0);
}

TEST(CronParse, RefusesWithAClearText) {
  struct Case {
    const char* expression;
    const char* error;
  } cases[] = {
      {"",
       "Invalid cron expression \"\": expected 6 fields (second minute hour day-of-month "
       "month day-of-week), found 0"},
      {"0 0 9 * *",
       "Invalid cron expression \"0 0 9 * *\": expected 6 fields (second minute "
       "hour day-of-month month day-of-week), found 5"},
      {"0 0 9 * * * 2025", "found 7"},
      {"60 0 9 * * *",
       "Invalid cron expression \"60 0 9 * * *\": second field: 60 is outside 0-59"},
      {"0 60 9 * * *", "minute field: 60 is outside 0-59"},
      {"0 0 24 * * *", "hour field: 24 is outside 0-23"},
      {"0 0 9 0 * *", "day of month field: 0 is outside 1-31"},
      {"0 0 9 * 13 *", "month field: 13 is outside 1-12"},
      {"0 0 9 * * 8", "day of week field: 8 is outside 0-7"},
      {"0 0 9 * JAN *", "month field: \"JAN\" is not a number"},
      {"0 0 9 * * MON", "day of week field: \"MON\" is not a number"},
      {"0 0 9 ? * *", "day of month field: \"?\" is not a number"},
      {"0 0 9 L * *", "day of month field: \"L\" is not a number"},
      {"0 0 9 * * 5#3", "day of week field: \"5#3\" is not a number"},
      {"-1 * * * * *", "second field: \"\" is not a number"},
      {"*/0 * * * * *", "second field: step 0 in \"*/0\""},
      {"5/ * * * * *", "second field: \"\" is not a number"},
      {"10-5 * * * * *", "second field: range \"10-5\" runs backwards"},
      {"1-2-3 * * * * *", "second field: \"2-3\" is not a number"},
      {"1,,2 * * * * *", "second field: empty list item in \"1,,2\""},
      {"1, * * * * *", "second field: empty list item in \"1,\""},
      {"99999999999 * * * * *", "second field: \"99999999999\" is not a number"},
      {"0 0 9 30 2 *", "no month of the expression has such a day of month"},
      {"0 0 9 31 4,6,9,11 *", "no month of the expression has such a day of month"},
  };
  for (const auto& c : cases) {
    auto schedule = parse(c.expression);
    ASSERT_FALSE(schedule.ok()) << c.expression;
    EXPECT_NE(schedule.error().find(c.error), std::string::npos)
        << c.expression << " gave: " << schedule.error();
  }
}

}  // namespace
}  // namespace velmora::reminders::cron
