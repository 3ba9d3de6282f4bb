#pragma once
// What the program does once its windows exist, when a later launch hands over its arguments,
// and when it ends. The feature modules are reached through hooks (src/app/startup_wiring.cpp), so
// that tests can watch the order.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/app.h"
#include "base/folders.h"
#include "base/result.h"

namespace velmora {

struct StartupHooks {
  // Before anything else of the modules, holding the instance lock: put back what a run that ended
  // abnormally left changed outside the program (not what another run of the user's still uses).
  std::function<void(const Folders&)> put_back_proxy_left_on;
  // Then, before the windows: work whose answer their start-up asks for, begun in the background.
  std::function<void(const Folders&)> begin_early_checks;
  // Start-up.
  std::function<void()> log_gpu_info;
  std::function<void(std::uint64_t minutes)> set_encourage_start_interval;
  std::function<void(App&)> run_scheduler_thread;  // blocks until the scheduler has started
  std::function<Result<void>(App&)> init_timer;
  // A later launch's arguments.
  std::function<void(App&, std::vector<std::string> args)> exchange_slack_token;
  // Exit: undo what would outlive the program.
  std::function<void(App&)> switch_proxy_off_if_ours;
  std::function<void(App&)> stop_presence_detector;
  // Ends what the modules run on the shell's runtime (the countdown, the servers, a download),
  // without events, so that nothing is left running when the runtime goes.
  std::function<void(App&)> stop_background_work;
};

struct ProgramState;

// The feature modules' hooks, working on `state`.
StartupHooks startup_hooks(ProgramState& state);

inline constexpr std::uint64_t kEncourageStartIntervalMinutes = 120;

// The start-up hook: GPU log, encourage-start interval, scheduler thread (not waited for: it is
// left in `scheduler_start`, which the caller joins before the program ends), timer start time.
// Always succeeds.
Result<void> setup_app(App& app, const StartupHooks& hooks, std::thread& scheduler_start);

// A later launch: the Slack token exchange runs on the shared runtime with its arguments; nothing
// else happens (the working directory is not used).
void on_second_instance(App& app, const StartupHooks& hooks, std::vector<std::string> args,
                        const std::string& cwd);

// At exit, before the store is saved: the system proxy goes back off when this program switched
// it on, a presence detector still running is stopped, and the modules' background work ends.
void run_exit_steps(App& app, const StartupHooks& hooks);

}  // namespace velmora
