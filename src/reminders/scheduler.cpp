#include "reminders/scheduler.h"

#include <chrono>

#include "base/logging.h"
#include "reminders/daily_greetings.h"
#include "reminders/encourage_start.h"

namespace velmora::reminders {
namespace {
constexpr std::string_view kTarget = "velmora_lib::script::scheduler";
constexpr std::string_view kStartTarget = "velmora_lib::scheduler";
}  // namespace

void start_scheduler(App& app, Context& context) {
  if (auto started = init_scheduler(app, context); started) {
    log::info(kStartTarget, "Scheduler initialized successfully on app start");
  } else {
    log::error(kStartTarget, "Failed to initialize scheduler: {}", started.error());
  }
}

Result<void> init_scheduler(App& app, Context& context) {
  std::unique_lock lock(context.scheduler_mutex);
  if (context.scheduler) {
    log::warn(kTarget, "Scheduler already initialized");
    return {};
  }
  auto created = context.create_job_scheduler(app, context.clock);
  if (!created) return fail(fmt::format("Failed to create scheduler: {}", created.error()));
  auto& scheduler = **created;

  // The series is a task of its own: it keeps running even if the rest of the start-up fails.
  register_encourage_start_job(app, context);
  if (auto registered = register_daily_reminders(app, scheduler); !registered) return registered;
  log::info(kTarget, "All jobs registered successfully");

  if (auto started = scheduler.start(); !started) {
    return fail(fmt::format("Failed to start scheduler: {}", started.error()));
  }
  context.scheduler = std::move(*created);
  lock.unlock();
  log::info(kTarget, "Scheduler initialized and started with all jobs registered");

  app.runtime().spawn(send_initial_greeting(app, context));
  return {};
}

asio::awaitable<void> send_initial_greeting(App& app, Context& context) {
  co_await context.clock->sleep(std::chrono::seconds(2));
  if (auto sent = send_time_of_day_greeting(app, *context.clock); sent) {
    log::info(kTarget, "Initial greeting sent successfully");
  } else {
    log::error(kTarget, "Failed to send initial greeting: {}", sent.error());
  }
}

}  // namespace velmora::reminders
