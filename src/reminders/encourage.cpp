#include "reminders/encourage.h"

#include <algorithm>
#include <limits>

#include "base/logging.h"
#include "base/store_keys.h"

namespace velmora::reminders {
namespace {
using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

}  // namespace

std::string user_name_of(const json& profile) {
  auto data = member(profile, "data");
  auto name = data ? member(*data, "name") : nullptr;
  return name && name->is_string() ? name->get<std::string>() : "there";
}

std::optional<std::uint32_t> sessions_completed_today(const json& goal) {
  auto count = member(goal, "today_completed");
  if (!count) return std::nullopt;
  constexpr auto kMost = std::numeric_limits<std::uint32_t>::max();
  if (count->is_number_unsigned()) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count->get<std::uint64_t>(), kMost));
  }
  if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(std::min<std::int64_t>(count->get<std::int64_t>(), kMost));
  }
  return std::nullopt;
}

std::string describe_count(std::optional<std::uint32_t> count) {
  return count ? fmt::format("Some({})", *count) : "None";
}

Result<void> send_encourage_notification(App& app, Context& context, const EncourageKind& kind) {
  if (!context.services.is_ai_enabled(app)) {
    log::info(kind.target, "AI feature is disabled, skipping {} notification", kind.name);
    return {};
  }
  // Only the presence of `user` tells that someone is signed in; its value is not read.
  if (!app.store().has(store_keys::kUser)) {
    log::info(kind.target, "User not logged in, skipping {} notification", kind.name);
    return {};
  }
  auto profile = context.services.fetch_user_profile(app, context.profile_time_limit);
  if (!profile) return Error{profile.error()};

  const auto name = user_name_of(*profile);
  auto meta = member(*profile, "meta");
  auto stats = meta ? member(*meta, "stats") : nullptr;
  auto goal = stats ? member(*stats, "goal") : nullptr;
  if (!goal) return fail("Failed to extract goal stats from API response");
  const auto today = sessions_completed_today(*goal);
  log::info(kind.target, "Sending {} notification to {} (sessions completed today: {})", kind.name,
            name, describe_count(today));

  auto text = (context.services.*kind.generate)(app, name, today);
  if (!text) return Error{text.error()};
  log::info(kind.target, "AI generated message: {}", *text);

  auto shown = app.notify(std::string(kind.title), *text);
  if (!shown) {
    return fail(fmt::format("Failed to send {} notification: {}", kind.name, shown.error()));
  }
  log::info(kind.target, "{} notification sent successfully to {}", capitalised(kind.name), name);
  return {};
}

}  // namespace velmora::reminders
