#include "blocker/proxy_switch.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/events.h"
#include "base/logging.h"
#include "base/pac_address.h"
#include "base/process.h"
#include "base/text.h"
#include "blocker/pac_server.h"

namespace velmora {
namespace {

constexpr std::string_view kLog = "velmora_lib::script::proxy";
constexpr const char* kKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kValue = "AutoConfigURL";

// The registry tool beside the executable, with exactly these arguments: never looked up in PATH
// and never through a shell. Its input is empty.
Result<ToolOutput> run_reg(const Folders& folders, std::vector<std::string> args,
                           std::chrono::milliseconds limit) {
  return run_tool(SpawnOptions{folders.exe_dir / "reg", std::move(args)}, "", limit);
}

std::vector<std::string> delete_args() {
  return {"delete", kKey, "/v", kValue, "/f"};
}

std::vector<std::string> query_args() {
  return {"query", kKey, "/v", kValue};
}

// The value in the tool's answer to a query: what follows its type on the value's line.
std::string queried_value(std::string_view answer) {
  constexpr std::string_view kType = "REG_SZ";
  const auto at = answer.find(kType);
  if (at == std::string_view::npos) return {};
  auto rest = answer.substr(at + kType.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return std::string(rest.substr(0, rest.find_first_of("\r\n")));
}

}  // namespace

bool ProxySwitch::switched_on() const {
  std::lock_guard lock(mutex_);
  return on_;
}

bool ProxySwitch::leads_to_ours(std::uint16_t port) const {
  return pac_port_ == port && proxy_ == InterceptingProxy::kListening;
}

Result<void> ProxySwitch::switch_on(App& app, std::uint16_t port, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  auto ran = run_reg(app.folders(),
                     {"add", kKey, "/v", kValue, "/d", pac_address(port, seconds), "/f"}, limit);
  if (!ran) return fail("Failed to run reg add: " + ran.error());
  if (!ran->status.success()) return fail(utf8_lossy(ran->err));
  on_ = true;
  app.emit(events::kProxyStatusChanged, true);
  return {};
}

void ProxySwitch::take_effect(App& app) {
  if (!requested_ || on_ || !leads_to_ours(*requested_)) return;
  // Nobody waits for an answer any more: a refusal is only logged, and the request is over.
  if (auto on = switch_on(app, *requested_, kRegToolLimit); !on) {
    log::warn(kLog, "Could not point the system proxy at the PAC server: {}", on.error());
    requested_.reset();
  }
}

void ProxySwitch::let_go(App& app) {
  requested_.reset();
  if (!on_ || !run_reg(app.folders(), delete_args(), kRegToolLimit)) return;
  on_ = false;
  app.emit(events::kProxyStatusChanged, false);
}

void ProxySwitch::pac_server_holds(App& app, std::optional<std::uint16_t> port) {
  std::lock_guard lock(mutex_);
  pac_port_ = port;
  if (port) {
    take_effect(app);
  } else {
    let_go(app);
  }
}

void ProxySwitch::intercepting_proxy_is(App& app, InterceptingProxy state) {
  std::lock_guard lock(mutex_);
  proxy_ = state;
  if (state == InterceptingProxy::kListening) {
    take_effect(app);
  } else {
    let_go(app);
  }
}

Result<void> enable_proxy(App& app, ProxySwitch& proxy, std::uint16_t port,
                          std::chrono::milliseconds limit) {
  std::lock_guard lock(proxy.mutex_);
  proxy.requested_ = port;
  if (!proxy.leads_to_ours(port)) return {};  // takes effect once the servers are up
  auto on = proxy.switch_on(app, port, limit);
  if (!on) proxy.requested_.reset();
  return on;
}

Result<void> disable_proxy(App& app, ProxySwitch& proxy, std::chrono::milliseconds limit) {
  std::lock_guard lock(proxy.mutex_);
  proxy.requested_.reset();
  // The tool's answer does not matter: a value that is not there is as good as removed.
  if (!run_reg(app.folders(), delete_args(), limit)) return fail("Failed to remove AutoConfigURL");
  proxy.on_ = false;
  app.emit(events::kProxyStatusChanged, false);
  return {};
}

bool check_proxy_status(App& app, std::chrono::milliseconds limit) {
  auto ran = run_reg(app.folders(), query_args(), limit);
  // The whole value: an address of the user's own that merely begins like ours is not ours.
  const bool on =
      ran && ran->status.success() && is_pac_address(queried_value(utf8_lossy(ran->out)));
  app.emit(events::kProxyStatusChanged, on);
  return on;
}

void switch_proxy_off_at_exit(ProxySwitch& proxy, const Folders& folders) {
  std::lock_guard lock(proxy.mutex_);
  proxy.requested_.reset();
  if (std::exchange(proxy.on_, false)) (void)run_reg(folders, delete_args(), kRegToolLimit);
}

bool put_back_proxy_left_on(const Folders& folders, std::uint16_t pac_port) {
  auto ran = run_reg(folders, query_args(), kRegToolLimit);
  if (!ran || !ran->status.success()) return false;
  const auto value = queried_value(utf8_lossy(ran->out));
  if (!is_pac_address(value, pac_port)) return false;
  if (pac_server_of_ours_serves(pac_port)) {
    log::info(kLog, "The system proxy names {}, which another run of ours serves; it stays", value);
    return false;
  }
  auto removed = run_reg(folders, delete_args(), kRegToolLimit);
  if (!removed || !removed->status.success()) {
    log::error(kLog,
               "The system proxy still names {} from an earlier run and could not be put back: {}",
               value, removed ? utf8_lossy(removed->err) : removed.error());
    return false;
  }
  log::warn(kLog,
            "The system proxy still named {} from a run that ended without switching it off; "
            "it is put back",
            value);
  return true;
}

}  // namespace velmora
