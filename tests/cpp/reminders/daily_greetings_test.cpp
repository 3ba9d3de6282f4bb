#include "reminders/daily_greetings.h"

#include <gtest/gtest.h>

#include "reminders/scheduler.h"
#include "reminders_fakes.h"

namespace velmora::reminders {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogLine;
using testing::Rig;
using testing::utc;

const std::string kMorningBody =
    "Ready to start your deep work sessions? Let's make today productive!";

TEST(DailyReminder, ShowsOnlyWhileOnAndSignedIn) {
  const std::optional<json> missing;
  struct Case {
    std::optional<json> enabled;
    std::optional<json> user;
    const char* logged;  // the skip line, or null when the reminder is shown
  } cases[] = {
      {missing, json::object(), nullptr},
      {true, json::object(), nullptr},
      {json("false"), json::object(), nullptr},
      {0, json::object(), nullptr},
      {json(nullptr), json::object(), nullptr},
      {missing, json(nullptr), nullptr},
      {missing, json{{"name", "Ada"}}, nullptr},
      {false, json::object(), "Daily reminders are disabled, skipping notification"},
      {false, missing, "Daily reminders are disabled, skipping notification"},
      {missing, missing, "User not logged in, skipping daily reminder notification"},
      {true, missing, "User not logged in, skipping daily reminder notification"},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.enabled) {
      EXPECT_TRUE(rig.app.store().set("daily_reminder_enabled", *c.enabled));
    }
    if (c.user) {
      EXPECT_TRUE(rig.app.store().set("user", *c.user));
    }
    const auto what = ::testing::Message()
                      << "daily_reminder_enabled=" << (c.enabled ? c.enabled->dump() : "missing")
                      << " user=" << (c.user ? c.user->dump() : "missing");

    ASSERT_TRUE(send_daily_reminder(rig.app, "Good Morning! 🌅", kMorningBody).ok()) << what;
    std::vector<LogLine> expected;
    if (c.logged) {
      expected = {{testing::kDailyTarget, log::Level::Info, c.logged}};
      EXPECT_TRUE(rig.app.notifications().empty()) << what;
    } else {
      expected = {{testing::kDailyTarget, log::Level::Info,
                   "Sending daily reminder: Good Morning! 🌅 - " + kMorningBody},
                  {testing::kDailyTarget, log::Level::Info,
                   "Daily reminder notification sent successfully"}};
      EXPECT_EQ(
          rig.app.notifications(),
          (std::vector<std::pair<std::string, std::string>>{{"Good Morning! 🌅", kMorningBody}}))
          << what;
    }
    EXPECT_EQ(rig.log.all(), expected) << what;
  }
}

TEST(DailyReminder, ARefusedNotificationIsLoggedByTheRun) {
  Rig rig("2025-01-06 13:59:59");
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  rig.app.fail_notifications("no notification daemon");
  EXPECT_EQ(send_daily_reminder(rig.app, "t", "b").error(),
            "Failed to send daily reminder notification: no notification daemon");

  auto job = create_daily_reminder_job(rig.app, "0 0 14 * * *", "t", "b");
  ASSERT_TRUE(job.ok());
  testing::run(rig.app, job->run());
  EXPECT_EQ(rig.log.all().back(),
            (LogLine{testing::kDailyTarget, log::Level::Error,
                     "Failed to send daily reminder: Failed to send daily reminder notification: "
                     "no notification daemon"}));
}

TEST(DailyReminder, ABadExpressionIsRefused) {
  Rig rig;
  auto job = create_daily_reminder_job(rig.app, "0 0 25 * * *", "t", "b");
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error(),
            "Failed to create daily reminder job: Invalid cron expression \"0 0 25 * * *\": hour "
            "field: 25 is outside 0-23");
}

// The machine is two hours east of UTC; the reminders keep their UTC times.
TEST(DailyReminder, ComesDueAtUtcTimesOnTheSchedulersClock) {
  Rig rig("2025-01-06 09:00:30");
  testing::set_time_zone("UTC-2");
  EXPECT_TRUE(rig.app.store().set("user", json::object()));
  auto scheduler = cron::make_job_scheduler(rig.app.runtime().executor(), rig.clock);
  ASSERT_TRUE(register_daily_reminders(rig.app, *scheduler).ok());
  EXPECT_EQ(rig.log.all(),
            (std::vector<LogLine>{{testing::kDailyTarget, log::Level::Info,
                                   "Daily reminder jobs registered (9 AM, 2 PM, 5 PM)"}}));
  EXPECT_TRUE(rig.clock->pending(0).empty()) << "nothing is due before the start";

  ASSERT_TRUE(scheduler->start().ok());
  EXPECT_EQ(rig.clock->pending(3),
            (std::vector<Clock::time_point>{utc("2025-01-06 14:00:00"), utc("2025-01-06 17:00:00"),
                                            utc("2025-01-07 09:00:00")}));
  EXPECT_TRUE(rig.app.notifications().empty()) << "nothing is sent at registration";

  rig.clock->advance_to(utc("2025-01-06 14:00:00"));
  ASSERT_TRUE(rig.log.wait_for_part("Daily reminder notification sent successfully"));
  EXPECT_EQ(rig.app.notifications(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Afternoon Check-in 🎯",
                 "How's your progress today? Time for another focused session!"}}));
  // The afternoon job now waits for the next day.
  EXPECT_EQ(rig.clock->pending(3).back(), utc("2025-01-07 14:00:00"));

  // A machine that slept through the evening and the morning sends each once on waking.
  rig.clock->advance_to(utc("2025-01-07 10:30:00"));
  for (int i = 0; i < 1000 && rig.app.notifications().size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto shown = rig.app.notifications();
  ASSERT_EQ(shown.size(), 3u);
  std::vector<std::string> titles = {shown[1].first, shown[2].first};
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Evening Wrap-up 🌆", "Good Morning! 🌅"}));
  EXPECT_EQ(rig.clock->pending(3),
            (std::vector<Clock::time_point>{utc("2025-01-07 14:00:00"), utc("2025-01-07 17:00:00"),
                                            utc("2025-01-08 09:00:00")}));
}

// In a zone with daylight saving the reminders keep their UTC times on both sides of each change,
// so they move by an hour in local time.
TEST(DailyReminder, KeepsUtcTimesAcrossDaylightSaving) {
  Rig rig;
  testing::set_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* expression;
    const char* after;  // UTC
    const char* due;    // UTC
  } cases[] = {
      {"0 0 9 * * *", "2025-03-29 12:00:00", "2025-03-30 09:00:00"},  // the change to summer time
      {"0 0 9 * * *", "2025-03-30 09:00:00", "2025-03-31 09:00:00"},
      {"0 0 14 * * *", "2025-03-30 01:30:00", "2025-03-30 14:00:00"},
      {"0 0 17 * * *", "2025-10-25 17:00:00", "2025-10-26 17:00:00"},  // back to winter time
      {"0 0 9 * * *", "2025-10-26 00:30:00", "2025-10-26 09:00:00"},
  };
  for (const auto& c : cases) {
    auto job = create_daily_reminder_job(rig.app, c.expression, "t", "b");
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(cron::next_due(job->schedule, utc(c.after), job->utc_offset).value(), utc(c.due))
        << c.expression << " after " << c.after;
  }
}

TEST(DailyReminder, AFailedAddStopsTheRegistration) {
  for (size_t failing : {0u, 1u, 2u}) {
    Rig rig;
    testing::FakeJobSchedulerPlan plan;
    plan.fail_add_at = failing;
    auto created = testing::fake_job_scheduler(plan)(rig.app, rig.clock);
    ASSERT_TRUE(created.ok());
    auto registered = register_daily_reminders(rig.app, **created);
    const char* names[] = {"morning", "afternoon", "evening"};
    EXPECT_EQ(registered.error(),
              fmt::format("Failed to add {} reminder job: the job table is full", names[failing]));
    EXPECT_EQ(*plan.added, failing)
        << "jobs added before the failure stay, later ones are not made";
    EXPECT_TRUE(rig.log.all().empty());
  }
}

TEST(Greeting, RowForEveryHour) {
  const Greeting morning{"Good Morning! 🌅", kMorningBody};
  const Greeting afternoon{"Good Afternoon! 🎯",
                           "How's your progress today? Time for another focused session!"};
  const Greeting evening{"Good Evening! 🌆",
                         "Time to finish strong! Complete your remaining sessions for the day."};
  const Greeting night{"Hello! 🌙", "Welcome back! Ready for some focused work?"};
  const Greeting* expected[24] = {
      &night,     &night,   &night,   &night,   &night,     &morning,   &morning,   &morning,
      &morning,   &morning, &morning, &morning, &afternoon, &afternoon, &afternoon, &afternoon,
      &afternoon, &evening, &evening, &evening, &evening,   &night,     &night,     &night};
  for (int hour = 0; hour < 24; ++hour) {
    auto g = greeting_for_hour(hour);
    EXPECT_EQ(g.title, expected[hour]->title) << "hour " << hour;
    EXPECT_EQ(g.body, expected[hour]->body) << "hour " << hour;
  }
  // The titles end in one emoji with no variation selector.
  EXPECT_EQ(morning.title.size(), 18u);
  EXPECT_EQ(afternoon.title.size(), 20u);
  EXPECT_EQ(evening.title.size(), 18u);
  EXPECT_EQ(night.title.size(), 11u);
  EXPECT_EQ(night.body.size(), 42u);
}

TEST(Greeting, UsesTheLocalHourTwoSecondsAfterTheStart) {
  struct Case {
    const char* tz;
    const char* started;  // UTC
    const char* title;
  } cases[] = {
      {"UTC0", "2025-01-06 04:59:57", "Hello! 🌙"},
      {"UTC0", "2025-01-06 04:59:58", "Good Morning! 🌅"},  // read at 05:00:00
      {"UTC0", "2025-01-06 20:59:57", "Good Evening! 🌆"},
      {"UTC0", "2025-01-06 20:59:58", "Hello! 🌙"},
      {"UTC-2", "2025-01-06 10:30:00", "Good Afternoon! 🎯"},  // 12:30 local
      {"UTC-2", "2025-01-06 02:59:59", "Good Morning! 🌅"},    // 04:59:59 local at the start
      // Central Europe in summer time: 15:00 UTC is 17:00 local.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-07-01 15:00:00", "Good Evening! 🌆"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2025-01-06 15:00:00", "Good Afternoon! 🎯"},
  };
  for (const auto& c : cases) {
    Rig rig(c.started);
    testing::set_time_zone(c.tz);
    EXPECT_TRUE(rig.app.store().set("user", json::object()));
    rig.app.runtime().spawn(send_initial_greeting(rig.app, rig.context));
    EXPECT_EQ(rig.clock->next_sleep(), 2s);
    rig.clock->advance(2s);
    ASSERT_TRUE(rig.log.wait_for_part("Initial greeting sent successfully")) << c.started;
    auto shown = rig.app.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, c.title) << c.tz << " " << c.started;
  }
}

TEST(Greeting, ReportsItsOutcome) {
  struct Case {
    bool signed_in;
    bool reminders_on;
    std::optional<std::string> notify_error;
    std::vector<LogLine> expected;
  } cases[] = {
      {true,
       false,
       std::nullopt,
       {{testing::kDailyTarget, log::Level::Info,
         "Daily reminders are disabled, skipping notification"},
        {testing::kSchedulerTarget, log::Level::Info, "Initial greeting sent successfully"}}},
      {false,
       true,
       std::nullopt,
       {{testing::kDailyTarget, log::Level::Info,
         "User not logged in, skipping daily reminder notification"},
        {testing::kSchedulerTarget, log::Level::Info, "Initial greeting sent successfully"}}},
      {true,
       true,
       "refused",
       {{testing::kDailyTarget, log::Level::Info,
         "Sending daily reminder: Hello! 🌙 - Welcome back! Ready for some focused work?"},
        {testing::kSchedulerTarget, log::Level::Error,
         "Failed to send initial greeting: Failed to send daily reminder notification: refused"}}},
  };
  for (const auto& c : cases) {
    Rig rig("2025-01-06 23:00:00");
    if (c.signed_in) {
      EXPECT_TRUE(rig.app.store().set("user", json::object()));
    }
    if (!c.reminders_on) {
      EXPECT_TRUE(rig.app.store().set("daily_reminder_enabled", false));
    }
    if (c.notify_error) rig.app.fail_notifications(*c.notify_error);
    rig.app.runtime().spawn(send_initial_greeting(rig.app, rig.context));
    EXPECT_EQ(rig.clock->next_sleep(), 2s);
    rig.clock->advance(2s);
    EXPECT_EQ(rig.log.wait_for_records(2), c.expected);
    EXPECT_TRUE(rig.app.notifications().empty());
  }
}

}  // namespace
}  // namespace velmora::reminders
