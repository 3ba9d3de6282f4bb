#include "base/command.h"
#include "blocker/pac_server.h"
#include "blocker/proxy_switch.h"

namespace velmora {
namespace {

// A command that answers nothing on success, or its error text.
Result<nlohmann::json> null_reply(const Result<void>& done) {
  if (!done) return fail(done.error());
  return nlohmann::json(nullptr);
}

}  // namespace

void register_pac_commands(CommandRegistry& registry) {
  registry["start_pac_server"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return null_reply(start_pac_server(pac_server_state(), call.app, call.args.u16("port"),
                                       call.args.u16("mitmPort"),
                                       call.args.texts("blockedDomains")));
  };
  registry["stop_pac_server"] = [](CommandCall& call) -> Result<nlohmann::json> {
    stop_pac_server(pac_server_state(), call.app);
    return nlohmann::json(nullptr);
  };
  registry["is_pac_server_running"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return nlohmann::json(is_pac_server_running(pac_server_state(), call.app));
  };
  registry["enable_proxy"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return null_reply(enable_proxy(call.app, call.args.u16("port")));
  };
  registry["disable_proxy"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return null_reply(disable_proxy(call.app));
  };
  registry["check_proxy_status"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return nlohmann::json(check_proxy_status(call.app));
  };
}

}  // namespace velmora
