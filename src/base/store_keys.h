#pragma once
// The keys of the settings store `store.json` that the core reads or writes. The pages type the
// keys they use in web/src/platform/storeKeys.ts; a test holds the keys both sides share to the
// same spelling there.

#include <string_view>

namespace velmora::store_keys {

// Shared with the pages.
inline constexpr std::string_view kCorvantiAccessToken = "corvanti_access_token";
inline constexpr std::string_view kCorvantiRefreshToken = "corvanti_refresh_token";
inline constexpr std::string_view kUser = "user";
inline constexpr std::string_view kOrganization = "organization";
inline constexpr std::string_view kSlackAccessToken = "slack_access_token";
inline constexpr std::string_view kAiEnabled = "ai_enabled";
inline constexpr std::string_view kAiActiveModel = "ai_active_model";
inline constexpr std::string_view kInviteReminderType = "invite_reminder_type";
inline constexpr std::string_view kInviteReminderDays = "invite_reminder_days";
inline constexpr std::string_view kTheme = "theme";

// The core's alone: no page reads or writes them.
// core-only:begin
inline constexpr std::string_view kDailyReminderEnabled = "daily_reminder_enabled";
inline constexpr std::string_view kAppOpenSince = "app_open_since";
// core-only:end

}  // namespace velmora::store_keys
