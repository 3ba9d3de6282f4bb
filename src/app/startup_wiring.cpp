#include "app/lifecycle.h"
#include "blocker/proxy_switch.h"
#include "core/presence.h"
#include "core/timer.h"
#include "online/slack.h"

namespace velmora {

// Each feature module's part in start-up, second launches and exit. A hook left empty belongs to
// a module that is not in this build yet.
StartupHooks startup_hooks() {
  StartupHooks hooks;
  hooks.exchange_slack_token = [](App& app, std::vector<std::string> args) {
    (void)online::exchange_slack_token(app, args);  // logs its own failures
  };
  hooks.switch_proxy_off_if_ours = [](App& app) { switch_proxy_off_at_exit(app.folders()); };
  hooks.init_timer = [](App& app) { return init_timer(app); };
  hooks.stop_presence_detector = [](App&) { shutdown_presence_detector(*presence_state()); };
  return hooks;
}

}  // namespace velmora
