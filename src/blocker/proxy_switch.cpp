#include "blocker/proxy_switch.h"

#include <fmt/format.h>

#include <vector>

#include "base/events.h"
#include "base/process.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr const char* kKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kValue = "AutoConfigURL";
constexpr std::string_view kOnMarker = "http://127.0.0.1:50001";

// The registry tool beside the executable, with exactly these arguments: never looked up in PATH
// and never through a shell. Its input is empty.
Result<ToolOutput> run_reg(const Folders& folders, std::vector<std::string> args,
                           std::chrono::milliseconds limit) {
  return run_tool(SpawnOptions{folders.exe_dir / "reg", std::move(args)}, "", limit);
}

std::vector<std::string> delete_args() {
  return {"delete", kKey, "/v", kValue, "/f"};
}

}  // namespace

Result<void> enable_proxy(App& app, ProxySwitch& proxy, std::uint16_t port,
                          std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const auto address = fmt::format("http://127.0.0.1:{}/proxy.pac?v={}", port, seconds);
  auto ran = run_reg(app.folders(), {"add", kKey, "/v", kValue, "/d", address, "/f"}, limit);
  if (!ran) return fail("Failed to run reg add: " + ran.error());
  if (!ran->status.success()) return fail(utf8_lossy(ran->err));
  proxy.switched_on_ = true;
  app.emit(events::kProxyStatusChanged, true);
  return {};
}

Result<void> disable_proxy(App& app, ProxySwitch& proxy, std::chrono::milliseconds limit) {
  // The tool's answer does not matter: a value that is not there is as good as removed.
  if (!run_reg(app.folders(), delete_args(), limit)) return fail("Failed to remove AutoConfigURL");
  proxy.switched_on_ = false;
  app.emit(events::kProxyStatusChanged, false);
  return {};
}

bool check_proxy_status(App& app, std::chrono::milliseconds limit) {
  auto ran = run_reg(app.folders(), {"query", kKey, "/v", kValue}, limit);
  const bool on =
      ran && ran->status.success() && utf8_lossy(ran->out).find(kOnMarker) != std::string::npos;
  app.emit(events::kProxyStatusChanged, on);
  return on;
}

void switch_proxy_off_if_ours(App& app, ProxySwitch& proxy) {
  if (proxy.switched_on()) (void)disable_proxy(app, proxy);
}

void switch_proxy_off_at_exit(ProxySwitch& proxy, const Folders& folders) {
  if (proxy.switched_on_.exchange(false)) (void)run_reg(folders, delete_args(), kRegToolLimit);
}

}  // namespace velmora
