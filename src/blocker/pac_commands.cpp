#include "app/command.h"
#include "blocker/pac_server.h"

namespace velmora {

void register_pac_commands(CommandRegistry& registry) {
  registry["start_pac_server"] = [](CommandCall& call) -> Result<nlohmann::json> {
    auto started = start_pac_server(pac_server_state(), call.app, call.args.u16("port"),
                                    call.args.u16("mitmPort"), call.args.texts("blockedDomains"));
    if (!started) return fail(started.error());
    return nlohmann::json(nullptr);
  };
  registry["stop_pac_server"] = [](CommandCall& call) -> Result<nlohmann::json> {
    stop_pac_server(pac_server_state(), call.app);
    return nlohmann::json(nullptr);
  };
  registry["is_pac_server_running"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return nlohmann::json(is_pac_server_running(pac_server_state(), call.app));
  };
}

}  // namespace velmora
