#include "reminders/encourage_start.h"

#include <chrono>

#include "base/logging.h"
#include "reminders/encourage.h"
#include "reminders/encourage_next_day.h"

namespace velmora::reminders {
namespace {
constexpr std::string_view kTarget = "velmora_lib::script::scheduler::jobs::encourage_start";
constexpr int kAttempts = 3;  // runs after the first one

const EncourageKind kEncourageStart{kTarget, "encourage start", "Time to Focus 🎯",
                                    &CoachingServices::generate_encourage_start_message};
}  // namespace

void set_encourage_start_interval(Context& context, std::uint64_t minutes) {
  context.encourage_start_interval.set(minutes);
}

std::uint64_t get_encourage_start_interval(Context& context) {
  return context.encourage_start_interval.get();
}

void register_encourage_start_job(App& app, Context& context) {
  app.runtime().spawn(run_encourage_start_job(app, context));
  log::info(kTarget, "Encourage start notification job registered (interval: {} minutes)",
            get_encourage_start_interval(context));
}

Result<void> send_encourage_start_notification(App& app, Context& context) {
  return send_encourage_notification(app, context, kEncourageStart);
}

asio::awaitable<void> run_encourage_start_job(App& app, Context& context) {
  log::info(kTarget, "Encourage start job scheduled to run in 3 minutes");
  co_await context.clock->sleep(std::chrono::minutes(3));
  log::info(kTarget, "Encourage start job triggered (3 minutes after app start)");
  if (auto sent = send_encourage_start_notification(app, context); !sent) {
    log::error(kTarget, "Failed to send encourage start notification: {}", sent.error());
  }

  const auto minutes = get_encourage_start_interval(context);
  const auto wait = std::chrono::seconds(minutes * 60);
  bool completed = true;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!context.services.is_ai_enabled(app)) {
      log::info(kTarget, "AI feature disabled, stopping encourage start notifications");
      completed = false;
      break;
    }
    log::info(kTarget, "Encourage start job scheduled to run again in {} minutes", minutes);
    co_await context.clock->sleep(wait);
    if (!context.services.is_ai_enabled(app)) {
      log::info(kTarget,
                "AI feature disabled during sleep, stopping encourage start notifications");
      completed = false;
      break;
    }
    log::info(kTarget, "Encourage start job triggered (attempt {})", attempt + 1);
    if (auto sent = send_encourage_start_notification(app, context); !sent) {
      log::error(kTarget, "Failed to send encourage start notification (attempt {}): {}",
                 attempt + 1, sent.error());
    }
  }

  if (completed) {
    log::info(kTarget, "Encourage start notification job completed (all 4 notifications sent)");
    schedule_encourage_next_day_job(app, context, minutes);
  } else {
    log::info(kTarget, "Encourage start notification job stopped early due to AI being disabled");
  }
}

}  // namespace velmora::reminders
