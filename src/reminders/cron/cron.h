#pragma once
// Six-field cron expressions with seconds: "second minute hour day-of-month month day-of-week".
// A field is `*`, a number, a range `a-b`, a step (`*/n`, `a-b/n`, or `a/n` for a to the field's
// end), or a comma-separated list of these. Day of week counts 0 (Sunday) to 6; 7 is Sunday too.
// Names, `?`, `L`, `W` and `#` are refused. A time is due when every field matches it, day of
// month and day of week alike.

#include <bitset>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace velmora::reminders::cron {

struct Schedule {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;  // 1 to 31
  std::bitset<13> months;         // 1 to 12
  std::bitset<7> days_of_week;    // 0 (Sunday) to 6
};

// The schedule, or a text naming the expression, the field and what is wrong with it. A day of
// month that none of the months has (such as 30 in February only) is refused as well, so every
// schedule that parses comes due again and again.
Result<Schedule> parse(std::string_view expression);

// The first whole second strictly after `after` that the schedule matches, with the fields read
// in the time of the fixed offset `utc_offset` east of UTC. The calendar repeats every 400 years,
// so the search ends there: a schedule with no match by then (one that was not parsed, such as one
// without any day of week) never comes due and gets an error.
Result<std::chrono::sys_seconds> next_due(const Schedule& schedule,
                                          std::chrono::system_clock::time_point after,
                                          std::chrono::seconds utc_offset);

}  // namespace velmora::reminders::cron
