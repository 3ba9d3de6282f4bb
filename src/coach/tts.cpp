#include "coach/tts.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/logging.h"
#include "base/process.h"
#include "coach/text.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTtsTarget = "velmora_lib::script::tts";
using Clock = std::chrono::steady_clock;

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail("failed to write whole buffer");
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string exit_code_text(const ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal {}", status.signal);
  const auto code = static_cast<uint32_t>(status.code);
  return (code & 0x80000000u) ? fmt::format("0x{:x}", code) : std::to_string(status.code);
}

}  // namespace

Result<std::string> run_piper_to_file(App& app, const std::string& text) {
  const auto t0 = Clock::now();
  const Folders& folders = app.folders();
  if (folders.app_local_data.empty()) return fail("Cannot get app local data dir: UnknownPath");
  std::error_code ec;
  fs::create_directories(folders.app_local_data, ec);
  if (ec) return fail(fmt::format("Dir error: {} (os error {})", ec.message(), ec.value()));
  auto exe = exe_folder(folders, "Cannot get current exe: ", "Cannot resolve current exe parent");
  if (!exe) return fail(exe.error());

  const fs::path output = folders.app_local_data / "output.wav";
  const fs::path piper = *exe / "binaries/piper";
  const fs::path engine = piper / "piper";
  const fs::path model = piper / "en_US-hfc_female-medium.onnx";
  const fs::path config = piper / "en_US-hfc_female-medium.json";
  for (const fs::path* p : {&output, &model, &config})
    if (utf8_error(p->native())) return fail("Path is not valid text: " + utf8_lossy(p->native()));

  const auto t1 = Clock::now();
  auto child =
      Child::spawn({.program = engine,
                    .args = {"-m", model.string(), "-c", config.string(), "-f", output.string()},
                    .pipe_stdin = true});
  if (!child) return fail("Failed to spawn Piper: " + child.error());
  log::info(kTtsTarget, "Spawned Piper at {} with model {} and config {} in {}", quoted(engine),
            quoted(model), quoted(config), format_duration(Clock::now() - t1));

  const auto t2 = Clock::now();
  auto written = write_all((*child)->stdin_fd(), text);
  (*child)->close_stdin();
  if (!written) {
    // The engine is left to end by itself; a thread of its own reaps it.
    std::thread([c = std::move(*child)]() mutable { (void)c->wait(); }).detach();
    return fail("stdin error: " + written.error());
  }
  log::info(kTtsTarget, "Writing text to Piper stdin took {}", format_duration(Clock::now() - t2));

  const auto t3 = Clock::now();
  const auto waited = (*child)->wait();
  if (!waited) return fail("Wait error: " + waited.error());
  const ExitStatus& status = *waited;
  if (!status.success()) {
    log::info(kTtsTarget, "Piper exited with failure after {}", format_duration(Clock::now() - t3));
    return fail("Piper failed with exit code: " + exit_code_text(status));
  }
  const auto now = Clock::now();
  log::info(kTtsTarget, "Piper finished successfully in {}. Total elapsed: {}. Output: {}",
            format_duration(now - t3), format_duration(now - t0), quoted(output));
  return output.string();
}

}  // namespace velmora::coach
