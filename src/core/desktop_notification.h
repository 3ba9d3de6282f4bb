#pragma once
// Desktop notifications for the pages, and the invitation reminders: after the user answers the
// invitation offer, the core waits in memory, shows the invitation notification and asks the
// windows to offer the invitation again.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

// Waits between reminder steps. Tests replace it so that days and hours pass at once.
using ReminderSleep = std::function<asio::awaitable<void>(std::chrono::seconds)>;

// The real wait: a timer on the shared runtime.
asio::awaitable<void> sleep_on_runtime(std::chrono::seconds delay);

// "Failed to show notification: {}" when the notifier refuses.
Result<void> send_notification(App& app, const std::string& title, const std::string& body);

// "remind" (after `days` days, 3 when absent), "no-remind" or "no-action" (a nudge every 4 hours
// until an answer is stored). Replies a text saying what was scheduled, or "Unknown reminder
// type: {}".
Result<std::string> schedule_invite_reminder(App& app, const std::string& reminder_type,
                                             std::optional<std::uint64_t> days,
                                             ReminderSleep sleep = sleep_on_runtime);

// The longest wait of a reminder: a delay beyond it would not fit the timer; nobody waits a
// century for a reminder.
inline constexpr std::uint64_t kMaxReminderDays = 36500;

}  // namespace velmora
