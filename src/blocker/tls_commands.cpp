// The commands of the root certificate, the certificate issuance and the intercepting proxy.

#include "app/command.h"
#include "blocker/cert_issuer.h"
#include "blocker/mitm_proxy.h"
#include "blocker/root_cert.h"

namespace velmora {

namespace {

Result<nlohmann::json> as_json(Result<std::string> r) {
  if (!r) return fail(r.error());
  return nlohmann::json(*r);
}

}  // namespace

void register_tls_commands(CommandRegistry& registry) {
  registry["check_certificate"] = [](CommandCall& call) {
    const auto& folders = call.app.folders();
    return as_json(check_certificate(folders, cert_tool_beside(folders.exe_dir)));
  };
  registry["install_certificate"] = [](CommandCall& call) {
    const auto& folders = call.app.folders();
    return as_json(install_certificate(folders, cert_tool_beside(folders.exe_dir)));
  };
  registry["get_certificate_path"] = [](CommandCall& call) {
    return as_json(get_certificate_path(call.app.folders()));
  };
  registry["generate_new_keypair"] = [](CommandCall& call) {
    return as_json(generate_new_keypair(call.app, call.args.texts("domains")));
  };
  registry["start_mitm"] = [](CommandCall& call) -> Result<nlohmann::json> {
    start_mitm(call.app, call.args.texts("domains"));
    return nlohmann::json(nullptr);
  };
  registry["stop_mitm"] = [](CommandCall& call) -> Result<nlohmann::json> {
    stop_mitm(call.app);
    return nlohmann::json(nullptr);
  };
  registry["is_mitm_server_running"] = [](CommandCall& call) -> Result<nlohmann::json> {
    return nlohmann::json(is_mitm_server_running(call.app));
  };
}

}  // namespace velmora
