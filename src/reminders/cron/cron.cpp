#include "reminders/cron/cron.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace velmora::reminders::cron {
namespace {
using namespace std::chrono;

struct Field {
  const char* name;
  unsigned low;
  unsigned high;
};

constexpr std::array<Field, 6> kFields = {{
    {"second", 0, 59},
    {"minute", 0, 59},
    {"hour", 0, 23},
    {"day of month", 1, 31},
    {"month", 1, 12},
    {"day of week", 0, 7},
}};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Parses one field into `bits` (indexed by value); the error text names the field.
class FieldParser {
 public:
  FieldParser(const Field& field, std::string_view expression)
      : field_(field), expression_(expression) {}

  Result<std::bitset<64>> parse(std::string_view text) {
    std::bitset<64> bits;
    for (auto item : split(text, ',')) {
      if (item.empty()) return error(fmt::format("empty list item in \"{}\"", text));
      auto r = parse_item(item, bits);
      if (!r) return Error{r.error()};
    }
    return bits;
  }

 private:
  Result<void> parse_item(std::string_view item, std::bitset<64>& bits) {
    auto slash = item.find('/');
    auto range = item.substr(0, slash);
    unsigned step = 1;
    if (slash != std::string_view::npos) {
      auto s = number(item.substr(slash + 1));
      if (!s) return Error{s.error()};
      if (*s == 0) return error(fmt::format("step 0 in \"{}\"", item));
      step = *s;
    }
    unsigned first = field_.low;
    unsigned last = field_.high;
    if (range != "*") {
      auto dash = range.find('-');
      auto a = number(range.substr(0, dash));
      if (!a) return Error{a.error()};
      first = *a;
      if (dash != std::string_view::npos) {
        auto b = number(range.substr(dash + 1));
        if (!b) return Error{b.error()};
        last = *b;
        if (last < first) return error(fmt::format("range \"{}\" runs backwards", range));
      } else if (slash == std::string_view::npos) {
        last = first;
      }
    }
    for (unsigned v = first; v <= last; v += step) bits.set(v);
    return {};
  }

  Result<unsigned> number(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return error(fmt::format("\"{}\" is not a number", text));
    }
    if (value < field_.low || value > field_.high) {
      return error(fmt::format("{} is outside {}-{}", value, field_.low, field_.high));
    }
    return value;
  }

  Error error(const std::string& what) const {
    return fail(fmt::format("Invalid cron expression \"{}\": {} field: {}", expression_,
                            field_.name, what));
  }

  const Field& field_;
  std::string_view expression_;
};

template <size_t N>
std::bitset<N> narrow(const std::bitset<64>& bits, unsigned offset = 0) {
  std::bitset<N> out;
  for (size_t i = 0; i < N; ++i) out[i] = bits[i + offset];
  return out;
}

// Longest each month can be, February counting its leap day.
constexpr std::array<unsigned, 13> kLongestMonth = {0,  31, 29, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};

bool some_day_exists(const Schedule& s) {
  for (unsigned m = 1; m <= 12; ++m) {
    if (!s.months[m]) continue;
    for (unsigned d = 1; d <= kLongestMonth[m]; ++d) {
      if (s.days_of_month[d]) return true;
    }
  }
  return false;
}

// The first matching time of day at or after `from` (seconds since midnight), if any.
std::optional<seconds> first_time_from(const Schedule& s, seconds from) {
  const auto h0 = static_cast<unsigned>(from.count() / 3600);
  const auto m0 = static_cast<unsigned>(from.count() / 60 % 60);
  const auto s0 = static_cast<unsigned>(from.count() % 60);
  for (unsigned h = h0; h < 24; ++h) {
    if (!s.hours[h]) continue;
    for (unsigned m = h == h0 ? m0 : 0; m < 60; ++m) {
      if (!s.minutes[m]) continue;
      for (unsigned sec = h == h0 && m == m0 ? s0 : 0; sec < 60; ++sec) {
        if (s.seconds[sec]) return hours(h) + minutes(m) + seconds(sec);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Schedule> parse(std::string_view expression) {
  auto fields = words(expression);
  if (fields.size() != kFields.size()) {
    return fail(fmt::format(
        "Invalid cron expression \"{}\": expected 6 fields (second minute hour day-of-month month "
        "day-of-week), found {}",
        expression, fields.size()));
  }
  std::array<std::bitset<64>, 6> bits;
  for (size_t i = 0; i < fields.size(); ++i) {
    auto r = FieldParser(kFields[i], expression).parse(fields[i]);
    if (!r) return Error{r.error()};
    bits[i] = *r;
  }
  Schedule s;
  s.seconds = narrow<60>(bits[0]);
  s.minutes = narrow<60>(bits[1]);
  s.hours = narrow<24>(bits[2]);
  s.days_of_month = narrow<32>(bits[3]);
  s.months = narrow<13>(bits[4]);
  s.days_of_week = narrow<7>(bits[5]);
  if (bits[5][7]) s.days_of_week.set(0);  // 7 is Sunday as well
  if (!some_day_exists(s)) {
    return fail(fmt::format(
        "Invalid cron expression \"{}\": no month of the expression has such a day of month",
        expression));
  }
  return s;
}

Result<sys_seconds> next_due(const Schedule& s, system_clock::time_point after,
                             seconds utc_offset) {
  // Work in the offset's wall time, then map the result back to UTC.
  const sys_seconds local = floor<seconds>(after) + seconds(1) + utc_offset;
  sys_days day = floor<days>(local);
  seconds from = local - day;
  // Dates and weekdays repeat every 400 years (146097 days), so a day that matches comes within
  // that span or never.
  const sys_days last = day + days(146097);
  while (day <= last) {
    const year_month_day ymd(day);
    if (!s.months[static_cast<unsigned>(ymd.month())]) {
      day = sys_days(year_month_day(ymd.year() / ymd.month() / 1) + months(1));
      from = seconds(0);
      continue;
    }
    if (s.days_of_month[static_cast<unsigned>(ymd.day())] &&
        s.days_of_week[weekday(day).c_encoding()]) {
      if (auto t = first_time_from(s, from)) return day + *t - utc_offset;
    }
    day += days(1);
    from = seconds(0);
  }
  return fail("The cron schedule never comes due: no time matches it within 400 years");
}

}  // namespace velmora::reminders::cron
