#include "core/presence.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/events.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/text.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velmora_lib::script::presence";

// The temporary folder is shared with other users: never follow a link planted under our name.
void request_presence_stop(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void clear_presence_stop(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

void forward_output_line(App& app, const std::string& line) {
  if (auto reading = parse_presence_score(line)) {
    app.emit(events::kPresenceScore, events::PresenceScore{reading->score, reading->present});
    return;
  }
  if (line.find("error") != std::string::npos) {
    log::error(kTarget, "Presence detector error: {}", line);
    app.emit(events::kPresenceError, line);
  }
}

// Calls `on_line` for every line of `pipe` until it ends; a last line without a line end counts.
// A line is kept up to kMaxDetectorLineBytes, its rest dropped as it comes with a note in the log:
// a program that writes one endless line must not grow our memory with it.
asio::awaitable<void> read_lines(asio::posix::stream_descriptor& pipe,
                                 std::function<void(std::string)> on_line) {
  std::array<char, 4096> chunk;
  std::string line;
  std::size_t length = 0;  // of the whole line, what was dropped included
  const auto end_line = [&] {
    std::string_view text(line);
    if (length > kMaxDetectorLineBytes)
      log::warn(kTarget,
                "The presence detector wrote a line of {} bytes; only its first {} are read",
                length, kMaxDetectorLineBytes);
    else if (!text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    on_line(utf8_lossy(text));
    line.clear();
    length = 0;
  };
  while (true) {
    asio::error_code ec;
    const size_t n = co_await pipe.async_read_some(asio::buffer(chunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // the end of the output, or a pipe we can no longer read
    std::string_view got(chunk.data(), n);
    while (!got.empty()) {
      const size_t line_end = got.find('\n');
      const std::string_view piece = got.substr(0, line_end);
      line.append(piece.substr(0, kMaxDetectorLineBytes - line.size()));
      length += piece.size();
      if (line_end == std::string_view::npos) break;
      end_line();
      got.remove_prefix(line_end + 1);
    }
  }
  if (length > 0) end_line();
}

// Reads the program's output until both of its streams have ended, then forgets the program (if
// it is still the tracked one: a newer start must keep its id) and reaps it.
asio::awaitable<void> read_presence_output(App& app, std::shared_ptr<PresenceState> state,
                                           std::shared_ptr<Child> child) {
  using namespace asio::experimental::awaitable_operators;
  try {
    auto executor = co_await asio::this_coro::executor;
    // Our own copies of the descriptors: the child keeps and closes its own.
    asio::posix::stream_descriptor out(executor, ::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0));
    asio::posix::stream_descriptor err(executor, ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0));
    co_await (
        read_lines(out, [&app](std::string line) { forward_output_line(app, line); }) &&
        read_lines(err, [](std::string line) { log::error(kTarget, "Python stderr: {}", line); }));
  } catch (const std::exception& e) {
    log::error(kTarget, "Failed to read presence detector output: {}", e.what());
  }
  log::info(kTarget, "Presence detector stdout loop ended — clearing child_id");
  {
    std::lock_guard lock(state->mutex);
    if (state->child == child) {
      state->child_id.reset();
      state->child.reset();
    }
  }
  // A program that closed its output but lingers is untracked from here on: it must not outlive
  // its handle, whose release kills and reaps it.
  (void)child->wait_for(std::chrono::seconds(1));
}

}  // namespace

std::optional<PresenceScore> parse_presence_score(std::string_view line) {
  const auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  auto score = value.find("score");
  auto present = value.find("present");
  if (score == value.end() || !score->is_number()) return std::nullopt;
  if (present == value.end() || !present->is_boolean()) return std::nullopt;
  return PresenceScore{score->get<double>(), present->get<bool>()};
}

fs::path presence_stop_file(const App& app) {
  return app.folders().temp / "presence_detector.stop";
}

Result<void> start_presence_detector(App& app, const std::shared_ptr<PresenceState>& state,
                                     const std::optional<std::string>& camera_index) {
  // Held from the check to the recording, so two starts cannot both pass the check and leave a
  // second program running untracked. Starting a program takes well under a millisecond.
  std::unique_lock lock(state->mutex);
  if (state->child_id) return fail("Presence detector already running");

  // A stop file left over from an earlier stop would end the new program at once.
  clear_presence_stop(presence_stop_file(app));

  const fs::path& exe_dir = app.folders().exe_dir;
  if (exe_dir.empty()) return fail("Failed to create sidecar: the executable's folder is unknown");
  SpawnOptions options;
  options.program = exe_dir / "presence_detector";
  options.args = {camera_index.value_or("0")};
  options.pipe_stdout = options.pipe_stderr = true;  // its input stays closed (/dev/null)
  auto spawned = Child::spawn(options);
  if (!spawned.ok()) return fail(fmt::format("Failed to spawn sidecar: {}", spawned.error()));
  std::shared_ptr<Child> child = std::move(spawned).value();

  log::info(kTarget, "Presence detector started with PID: {}", child->pid());
  state->child_id = static_cast<std::uint32_t>(child->pid());
  state->child = child;
  lock.unlock();

  app.runtime().spawn(read_presence_output(app, state, std::move(child)));
  return {};
}

std::string presence_stop_text(int pid, bool had_exited, const Result<void>& killed) {
  if (had_exited) return fmt::format("Presence detector (PID: {}) had already exited", pid);
  if (!killed.ok())
    return fmt::format("Failed to stop presence detector (PID: {}): {}", pid, killed.error());
  return fmt::format("Stopped presence detector (PID: {})", pid);
}

std::string stop_presence_detector(App& app, PresenceState& state) {
  std::shared_ptr<Child> child;
  std::chrono::milliseconds grace;
  {
    std::lock_guard lock(state.mutex);
    state.child_id.reset();
    child = std::exchange(state.child, nullptr);
    grace = state.stop_grace;
  }

  const fs::path stop_file = presence_stop_file(app);
  request_presence_stop(stop_file);
  log::info(kTarget, "Created stop signal file at {}", stop_file.string());

  if (!child) {
    log::warn(kTarget,
              "stop_presence_detector called but child_id was None — stop signal file created "
              "for cooperative exit");
    std::this_thread::sleep_for(grace);
    clear_presence_stop(stop_file);
    return std::string("No tracked presence detector — stop signal created for cooperative exit");
  }

  const pid_t pid = child->pid();
  log::info(kTarget, "Attempting to stop presence detector with PID: {}", pid);
  // The kill goes through the child's own handle, which refuses once the child has been reaped.
  const bool had_exited = child->try_wait().has_value();
  Result<void> killed;
  if (!had_exited) {
    killed = child->kill(SIGKILL);
    if (killed.ok())
      log::info(kTarget, "Killed presence detector with PID: {}", pid);
    else
      log::warn(kTarget, "Failed to kill presence detector with PID {}: {}", pid, killed.error());
  }
  std::this_thread::sleep_for(grace);
  clear_presence_stop(stop_file);

  return presence_stop_text(pid, had_exited || (!killed.ok() && child->try_wait()), killed);
}

bool is_presence_detector_running(PresenceState& state) {
  std::lock_guard lock(state.mutex);
  return state.child_id.has_value();
}

void shutdown_presence_detector(PresenceState& state) {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(state.mutex);
    state.child_id.reset();
    child = std::exchange(state.child, nullptr);
  }
  if (!child) return;
  (void)child->kill(SIGKILL);
  (void)child->wait_for(std::chrono::seconds(1));
}

}  // namespace velmora
