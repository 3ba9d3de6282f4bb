#include "blocker/proxy_switch.h"

#include <fmt/format.h>

#include <atomic>
#include <vector>

#include "shell/process.h"

namespace velmora {
namespace {

constexpr std::string_view kStatusEvent = "proxy_status_changed";
constexpr const char* kKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kValue = "AutoConfigURL";
constexpr std::string_view kOnMarker = "http://127.0.0.1:50001";

// Whether this process has set the value and not removed it since: what the exit hook undoes.
std::atomic<bool> switched_on{false};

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

Result<void> enable_proxy(App& app, std::uint16_t port, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const auto address = fmt::format("http://127.0.0.1:{}/proxy.pac?v={}", port, seconds);
  auto ran = run_reg(app.folders(), {"add", kKey, "/v", kValue, "/d", address, "/f"}, limit);
  if (!ran) return fail("Failed to run reg add: " + ran.error());
  if (!ran->status.success()) return fail(decode_utf8_lossy(ran->err));
  switched_on = true;
  app.emit(kStatusEvent, true);
  return {};
}

Result<void> disable_proxy(App& app, std::chrono::milliseconds limit) {
  // The tool's answer does not matter: a value that is not there is as good as removed.
  if (!run_reg(app.folders(), delete_args(), limit)) return fail("Failed to remove AutoConfigURL");
  switched_on = false;
  app.emit(kStatusEvent, false);
  return {};
}

bool check_proxy_status(App& app, std::chrono::milliseconds limit) {
  auto ran = run_reg(app.folders(), {"query", kKey, "/v", kValue}, limit);
  const bool on = ran && ran->status.success() &&
                  decode_utf8_lossy(ran->out).find(kOnMarker) != std::string::npos;
  app.emit(kStatusEvent, on);
  return on;
}

void switch_proxy_off_at_exit(const Folders& folders) {
  if (switched_on.exchange(false)) (void)run_reg(folders, delete_args(), kRegToolLimit);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must fall in.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    // Take the longest valid beginning; a broken sequence becomes one replacement character and
    // decoding goes on at the byte that broke it.
    size_t taken = 1;
    while (length && taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      if (taken == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
      ++taken;
    }
    if (length && taken == length) {
      out += bytes.substr(i, length);
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace velmora
