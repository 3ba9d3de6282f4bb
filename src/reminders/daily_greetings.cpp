#include "reminders/daily_greetings.h"

#include <time.h>

#include <array>

#include "base/logging.h"
#include "base/store_keys.h"

namespace velmora::reminders {
namespace {
constexpr std::string_view kTarget = "velmora_lib::script::scheduler::jobs::daily_greetings";

constexpr std::string_view kMorningTitle = "Good Morning! 🌅";
constexpr std::string_view kMorningBody =
    "Ready to start your deep work sessions? Let's make today productive!";
constexpr std::string_view kAfternoonBody =
    "How's your progress today? Time for another focused session!";
constexpr std::string_view kEveningBody =
    "Time to finish strong! Complete your remaining sessions for the day.";

struct DailyReminder {
  std::string_view name;  // only for error texts
  std::string_view expression;
  std::string_view title;
  std::string_view body;
};

constexpr std::array<DailyReminder, 3> kDailyReminders = {{
    {"morning", "0 0 9 * * *", kMorningTitle, kMorningBody},
    {"afternoon", "0 0 14 * * *", "Afternoon Check-in 🎯", kAfternoonBody},
    {"evening", "0 0 17 * * *", "Evening Wrap-up 🌆", kEveningBody},
}};

asio::awaitable<void> run_daily_reminder(App& app, std::string title, std::string body) {
  if (auto sent = send_daily_reminder(app, title, body); !sent) {
    log::error(kTarget, "Failed to send daily reminder: {}", sent.error());
  }
  co_return;
}

}  // namespace

Result<void> register_daily_reminders(App& app, cron::JobScheduler& scheduler) {
  for (const auto& reminder : kDailyReminders) {
    auto job = create_daily_reminder_job(app, reminder.expression, reminder.title, reminder.body);
    if (!job) return Error{job.error()};
    if (auto added = scheduler.add(std::move(*job)); !added) {
      return fail(fmt::format("Failed to add {} reminder job: {}", reminder.name, added.error()));
    }
  }
  log::info(kTarget, "Daily reminder jobs registered (9 AM, 2 PM, 5 PM)");
  return {};
}

Result<cron::Job> create_daily_reminder_job(App& app, std::string_view expression,
                                            std::string_view title, std::string_view body) {
  auto schedule = cron::parse(expression);
  if (!schedule) {
    return fail(fmt::format("Failed to create daily reminder job: {}", schedule.error()));
  }
  // The reminders keep UTC times: the local zone and its daylight saving are never consulted.
  return cron::Job{*schedule, std::chrono::seconds(0),
                   [&app, title = std::string(title), body = std::string(body)] {
                     return run_daily_reminder(app, title, body);
                   }};
}

Result<void> send_daily_reminder(App& app, const std::string& title, const std::string& body) {
  if (!is_daily_reminder_enabled(app)) {
    log::info(kTarget, "Daily reminders are disabled, skipping notification");
    return {};
  }
  if (!app.store().has(store_keys::kUser)) {
    log::info(kTarget, "User not logged in, skipping daily reminder notification");
    return {};
  }
  log::info(kTarget, "Sending daily reminder: {} - {}", title, body);
  if (auto shown = app.notify(title, body); !shown) {
    return fail(fmt::format("Failed to send daily reminder notification: {}", shown.error()));
  }
  log::info(kTarget, "Daily reminder notification sent successfully");
  return {};
}

bool is_daily_reminder_enabled(App& app) {
  auto value = app.store().get(store_keys::kDailyReminderEnabled);
  return !(value && value->is_boolean() && !value->get<bool>());
}

Greeting greeting_for_hour(int hour) {
  if (hour >= 5 && hour <= 11) return {kMorningTitle, kMorningBody};
  if (hour >= 12 && hour <= 16) return {"Good Afternoon! 🎯", kAfternoonBody};
  if (hour >= 17 && hour <= 20) return {"Good Evening! 🌆", kEveningBody};
  return {"Hello! 🌙", "Welcome back! Ready for some focused work?"};
}

int local_hour(Clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  tzset();  // picks up a change of the machine's zone since the last look
  localtime_r(&t, &local);
  return local.tm_hour;
}

Result<void> send_time_of_day_greeting(App& app, const Clock& clock) {
  const auto greeting = greeting_for_hour(local_hour(clock.now()));
  return send_daily_reminder(app, std::string(greeting.title), std::string(greeting.body));
}

}  // namespace velmora::reminders
