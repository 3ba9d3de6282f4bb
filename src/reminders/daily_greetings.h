#pragma once
// The three daily reminders (09:00, 14:00 and 17:00 UTC) and the greeting by the local time of
// day. Both show a notification only while the reminders are on and someone is signed in.

#include <string>
#include <string_view>

#include "base/app.h"
#include "base/clock.h"
#include "base/result.h"
#include "reminders/cron/job_scheduler.h"

namespace velmora::reminders {

Result<void> register_daily_reminders(App& app, cron::JobScheduler& scheduler);

// A job due whenever `expression` matches in UTC; each run shows `title` and `body`.
Result<cron::Job> create_daily_reminder_job(App& app, std::string_view expression,
                                            std::string_view title, std::string_view body);

// A reminder that is switched off or has no signed-in user to go to is skipped, which is a
// success.
Result<void> send_daily_reminder(App& app, const std::string& title, const std::string& body);

// Only the stored value false switches the reminders off.
bool is_daily_reminder_enabled(App& app);

struct Greeting {
  std::string_view title;
  std::string_view body;
};

// The greeting for a local hour, 0 to 23.
Greeting greeting_for_hour(int hour);

// The hour of `time` in the machine's time zone.
int local_hour(Clock::time_point time);

Result<void> send_time_of_day_greeting(App& app, const Clock& clock);

}  // namespace velmora::reminders
