#include "core/desktop_notification.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/events.h"
#include "base/logging.h"
#include "base/store_keys.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr std::string_view kTarget = "velmora_lib::script::desktop_notification";
constexpr std::uint64_t kDefaultReminderDays = 3;
constexpr std::chrono::seconds kNudgeInterval{14400};

const std::string kInviteTitle = "Invite Your Friends \U0001F44B";
const std::string kInviteBody = "Share Velmora with your colleagues and focus together!";

// Shows the invitation and asks the windows to offer it again; failures are only logged.
void show_invite(App& app, std::string_view failure_log) {
  if (auto shown = app.notify(kInviteTitle, kInviteBody); !shown.ok())
    log::error(kTarget, "{}{}", failure_log, shown.error());
  app.emit(events::kShowInviteReminder, nullptr);
}

asio::awaitable<void> run_invite_reminder(App& app, std::chrono::seconds delay, std::uint64_t days,
                                          ReminderSleep sleep) {
  try {
    co_await sleep(delay);
    log::info(kTarget, "Invite reminder triggered (remind after {} days)", days);
    show_invite(app, "Failed to send invite reminder notification: ");
    Store& store = app.store();
    store.remove(store_keys::kInviteReminderType);
    store.remove(store_keys::kInviteReminderDays);
    (void)store.save();  // a store that cannot be saved keeps the answer until the next save
  } catch (const std::exception& e) {
    log::error(kTarget, "Invite reminder failed: {}", e.what());
  }
}

asio::awaitable<void> run_invite_nudge(App& app, ReminderSleep sleep) {
  try {
    while (true) {
      co_await sleep(kNudgeInterval);
      log::info(kTarget, "Invite nudge triggered (no-action, every 4 hours)");
      show_invite(app, "Failed to send invite nudge notification: ");
      // Checked after the nudge: an answer stored during the wait still gets this last one.
      if (app.store().has(store_keys::kInviteReminderType)) {
        log::info(kTarget, "User has set a reminder type, stopping no-action nudges");
        co_return;
      }
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Invite nudge failed: {}", e.what());
  }
}

}  // namespace

asio::awaitable<void> sleep_on_runtime(std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

Result<void> send_notification(App& app, const std::string& title, const std::string& body) {
  // A page may send any length; the log file is small.
  log::info(kTarget, "Sending notification: {} - {}", log_prefix(title), log_prefix(body));
  if (auto shown = app.notify(title, body); !shown.ok())
    return fail(fmt::format("Failed to show notification: {}", shown.error()));
  return {};
}

Result<std::string> schedule_invite_reminder(App& app, const std::string& reminder_type,
                                             std::optional<std::uint64_t> days,
                                             ReminderSleep sleep) {
  log::info(kTarget, "Scheduling invite reminder: type={}, days={}", reminder_type,
            days ? fmt::format("Some({})", *days) : std::string("None"));
  if (reminder_type == "remind") {
    const std::uint64_t d = days.value_or(kDefaultReminderDays);
    const std::chrono::seconds delay(std::min(d, kMaxReminderDays) * 86400);
    app.runtime().spawn(run_invite_reminder(app, delay, d, std::move(sleep)));
    return fmt::format("Invite reminder scheduled in {} day(s)", d);
  }
  if (reminder_type == "no-remind") {
    log::info(kTarget, "User opted out of invite reminders");
    return std::string("No reminder scheduled");
  }
  if (reminder_type == "no-action") {
    app.runtime().spawn(run_invite_nudge(app, std::move(sleep)));
    return std::string("Invite nudge scheduled every 4 hours");
  }
  return fail(fmt::format("Unknown reminder type: {}", reminder_type));
}

}  // namespace velmora
