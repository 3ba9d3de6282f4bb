#include "app/lifecycle.h"

#include <thread>

#include "base/logging.h"

namespace velmora {

Result<void> setup_app(App& app, const StartupHooks& hooks, std::thread& scheduler_start) {
  if (hooks.log_gpu_info) hooks.log_gpu_info();
  if (hooks.set_encourage_start_interval)
    hooks.set_encourage_start_interval(kEncourageStartIntervalMinutes);
  log::info("velmora_lib::script::scheduler::jobs::encourage_start",
            "Encourage start interval set to {} minutes", kEncourageStartIntervalMinutes);
  if (hooks.run_scheduler_thread)
    scheduler_start = std::thread([&app, run = hooks.run_scheduler_thread] { run(app); });
  if (hooks.init_timer) {
    if (auto started = hooks.init_timer(app); !started)
      log::error("velmora_lib", "Failed to initialize timer: {}", started.error());
  }
  return {};
}

void on_second_instance(App& app, const StartupHooks& hooks, std::vector<std::string> args,
                        const std::string&) {
  // The arguments may carry a key: only their number is logged.
  log::info("velmora_lib", "A later launch handed over {} arguments", args.size());
  if (!hooks.exchange_slack_token) return;
  app.runtime().post([&app, exchange = hooks.exchange_slack_token, args = std::move(args)] {
    exchange(app, args);
  });
}

void run_exit_steps(App& app, const StartupHooks& hooks) {
  if (hooks.switch_proxy_off_if_ours) hooks.switch_proxy_off_if_ours(app);
  if (hooks.stop_presence_detector) hooks.stop_presence_detector(app);
  if (hooks.stop_background_work) hooks.stop_background_work(app);
}

}  // namespace velmora
