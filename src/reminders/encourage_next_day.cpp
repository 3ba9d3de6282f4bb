#include "reminders/encourage_next_day.h"

#include <chrono>

#include "base/logging.h"
#include "reminders/encourage.h"

namespace velmora::reminders {
namespace {
constexpr std::string_view kTarget = "velmora_lib::script::scheduler::jobs::encourage_next_day";

const EncourageKind kEncourageNextDay{kTarget, "encourage next day", "Tomorrow is a Fresh Start 🌅",
                                      &CoachingServices::generate_encourage_next_day_message};
}  // namespace

void schedule_encourage_next_day_job(App& app, Context& context, std::uint64_t minutes) {
  log::info(kTarget, "Scheduling encourage next day notification to run in {} minutes", minutes);
  app.runtime().spawn(run_encourage_next_day_job(app, context, minutes));
}

Result<void> send_encourage_next_day_notification(App& app, Context& context) {
  return send_encourage_notification(app, context, kEncourageNextDay);
}

asio::awaitable<void> run_encourage_next_day_job(App& app, Context& context,
                                                 std::uint64_t minutes) {
  co_await context.clock->sleep(std::chrono::seconds(minutes * 60));
  log::info(kTarget, "Encourage next day job triggered (after encourage_start interval)");
  if (auto sent = send_encourage_next_day_notification(app, context); !sent) {
    log::error(kTarget, "Failed to send encourage next day notification: {}", sent.error());
  }
}

}  // namespace velmora::reminders
