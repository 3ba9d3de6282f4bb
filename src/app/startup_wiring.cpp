#include "app/lifecycle.h"
#include "app/program_state.h"
#include "blocker/proxy_switch.h"
#include "coach/gpu.h"
#include "core/presence.h"
#include "core/timer.h"
#include "online/slack.h"
#include "reminders/encourage_start.h"
#include "reminders/scheduler.h"

namespace velmora {

// Each feature module's part in start-up, second launches and exit.
StartupHooks startup_hooks(ProgramState& state) {
  StartupHooks hooks;
  hooks.log_gpu_info = [] { coach::log_gpu_info(); };
  hooks.set_encourage_start_interval = [](std::uint64_t minutes) {
    reminders::set_encourage_start_interval(minutes);
  };
  hooks.run_scheduler_thread = reminders::run_scheduler_thread;
  hooks.exchange_slack_token = [](App& app, std::vector<std::string> args) {
    (void)online::exchange_slack_token(app, args);  // logs its own failures
  };
  hooks.switch_proxy_off_if_ours = [](App& app) { switch_proxy_off_at_exit(app.folders()); };
  hooks.init_timer = [](App& app) { return init_timer(app); };
  hooks.stop_presence_detector = [&state](App&) {
    shutdown_presence_detector(*state.core.presence);
  };
  return hooks;
}

}  // namespace velmora
