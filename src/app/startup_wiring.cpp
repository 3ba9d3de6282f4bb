#include "app/lifecycle.h"
#include "app/program_state.h"
#include "blocker/proxy_switch.h"
#include "blocker/root_cert.h"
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
  hooks.put_back_proxy_left_on = [](const Folders& folders) {
    (void)put_back_proxy_left_on(folders);  // logs what it did
  };
  hooks.begin_early_checks = [&state](const Folders& folders) {
    state.blocker.early_root.start(folders, cert_tool_beside(folders.exe_dir));
  };
  hooks.log_gpu_info = [&state] {
    state.coach.gpu.emplace(coach::default_gpu_libraries(), coach::inference_gpu_support()).log();
  };
  hooks.set_encourage_start_interval = [&state](std::uint64_t minutes) {
    reminders::set_encourage_start_interval(state.reminders, minutes);
  };
  hooks.run_scheduler_thread = [&state](App& app) {
    reminders::start_scheduler(app, state.reminders);
  };
  hooks.exchange_slack_token = [](App& app, std::vector<std::string> args) {
    (void)online::exchange_slack_token(app, args);  // logs its own failures
  };
  hooks.switch_proxy_off_if_ours = [&state](App& app) {
    switch_proxy_off_at_exit(state.blocker.proxy, app.folders());
  };
  hooks.init_timer = [](App& app) { return init_timer(app); };
  hooks.stop_presence_detector = [&state](App&) {
    shutdown_presence_detector(*state.core.presence);
  };
  hooks.stop_background_work = [&state](App&) {
    (void)stop_timer(state.core.timer);  // none running is fine
    state.blocker.pac.stop_quietly();
    request_mitm_stop(state.blocker.mitm);
    state.coach.download_cancelled.set(true);
  };
  return hooks;
}

}  // namespace velmora
