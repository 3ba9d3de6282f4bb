#include "blocker/commands.h"

#include "blocker/cert_issuer.h"
#include "blocker/proxy_switch.h"
#include "blocker/root_cert.h"

namespace velmora {

using nlohmann::json;

CommandTable blocker_commands(BlockerState& state) {
  using enum ArgType;
  using enum Runs;
  auto& pac = state.pac;
  auto& mitm = state.mitm;
  auto& certificates = state.certificates;
  auto& proxy = state.proxy;
  auto& early_root = state.early_root;
  return {
      {"generate_new_keypair",
       Async,
       {{"domains", TextList}},
       [&certificates](CommandCall& c) {
         return as_reply(generate_new_keypair(c.app, c.args.texts("domains"), certificates));
       }},
      {"start_pac_server",
       Sync,
       {{"port", U16}, {"mitmPort", U16}, {"blockedDomains", TextList}},
       [&pac](CommandCall& c) {
         return as_reply(start_pac_server(pac, c.app, c.args.u16("port"), c.args.u16("mitmPort"),
                                          c.args.texts("blockedDomains")));
       }},
      {"stop_pac_server",
       Sync,
       {},
       [&pac](CommandCall& c) -> Result<json> {
         stop_pac_server(pac, c.app);
         return json();
       }},
      {"is_pac_server_running",
       Sync,
       {},
       [&pac](CommandCall& c) -> Result<json> { return json(is_pac_server_running(pac, c.app)); }},
      {"enable_proxy",
       Sync,
       {{"port", U16}},
       [&proxy](CommandCall& c) {
         return as_reply(enable_proxy(c.app, proxy, c.args.u16("port")));
       }},
      {"disable_proxy",
       Sync,
       {},
       [&proxy](CommandCall& c) { return as_reply(disable_proxy(c.app, proxy)); }},
      {"check_proxy_status",
       Sync,
       {},
       [](CommandCall& c) -> Result<json> { return json(check_proxy_status(c.app)); }},
      {"start_mitm",
       Sync,
       {{"domains", TextList}},
       [&mitm, &certificates](CommandCall& c) -> Result<json> {
         start_mitm(c.app, c.args.texts("domains"), mitm, certificates);
         return json();
       }},
      {"stop_mitm",
       Sync,
       {},
       [&mitm](CommandCall& c) -> Result<json> {
         stop_mitm(c.app, mitm);
         return json();
       }},
      {"is_mitm_server_running",
       Sync,
       {},
       [&mitm](CommandCall& c) -> Result<json> {
         return json(is_mitm_server_running(c.app, mitm));
       }},
      // Async: the two store queries take a tool run each, which would hold the UI thread (and
      // every window's requests behind it) while a window starts; a window's first check takes
      // the answer asked as the program started.
      {"check_certificate",
       Async,
       {},
       [&early_root](CommandCall& c) {
         const auto& folders = c.app.folders();
         return as_reply(
             check_certificate(folders, cert_tool_beside(folders.exe_dir), &early_root, c.window));
       }},
      {"install_certificate",
       Sync,
       {},
       [&early_root](CommandCall& c) {
         const auto& folders = c.app.folders();
         early_root.forget();
         return as_reply(install_certificate(folders, cert_tool_beside(folders.exe_dir)));
       }},
      // The certificate stays in the store: removing it is left to the user.
      {"uninstall_certificate", Sync, {}, [](CommandCall&) -> Result<json> { return json(); }},
      {"get_certificate_path",
       Sync,
       {},
       [](CommandCall& c) { return as_reply(get_certificate_path(c.app.folders())); }},
  };
}

}  // namespace velmora
