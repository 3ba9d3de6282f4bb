#pragma once
// One run of a coaching notification, shared by the encourage-start and encourage-next-day jobs:
// check the coach switch and the signed-in user, read the user's name and today's sessions from
// the profile, have the coach write the text and show it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/result.h"
#include "reminders/context.h"

namespace velmora::reminders {

struct EncourageKind {
  std::string_view target;  // log target
  std::string_view name;    // "encourage start", as the log lines and errors call it
  std::string_view title;   // of the notification
  CoachingServices::Generate CoachingServices::*generate;
};

Result<void> send_encourage_notification(App& app, Context& context, const EncourageKind& kind);

// `data.name` when it is a string, else "there".
std::string user_name_of(const nlohmann::json& profile);

// `today_completed` of the goal when it is a whole number of 0 or more, as a 32-bit count; a
// count beyond 32 bits is held at the largest one.
std::optional<std::uint32_t> sessions_completed_today(const nlohmann::json& goal);

// "Some(3)" or "None".
std::string describe_count(std::optional<std::uint32_t> count);

}  // namespace velmora::reminders
