#pragma once
// Control of the external presence-detector program: start it beside the executable with a camera
// index, pass its readings and error lines on to the windows, stop it with the stop file and by
// killing it. The program is held as our own child: it is signalled through its pidfd and reaped
// by us, so a stop can never reach another process that reused its id.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/process.h"
#include "base/result.h"

namespace velmora {

// The detector's managed state. "Running" means `child_id` is set: from a successful start until a
// stop, or until the program's output has ended.
struct PresenceState {
  std::mutex mutex;
  std::optional<std::uint32_t> child_id;
  std::shared_ptr<Child> child;  // the program behind `child_id`
  // How long a stop keeps the stop file in place for the program to notice it.
  std::chrono::milliseconds stop_grace{400};
};

// The longest line of the detector's output that is read; a reading takes some forty bytes.
inline constexpr std::size_t kMaxDetectorLineBytes = 16 * 1024;

// One reading of the detector.
struct PresenceScore {
  double score = 0;
  bool present = false;
};

// A line that is exactly one JSON object with a number `score` and a flag `present` (other
// members ignored, white space around it allowed).
std::optional<PresenceScore> parse_presence_score(std::string_view line);

// The stop file that asks a detector program to end by itself.
std::filesystem::path presence_stop_file(const App& app);

// Starts `presence_detector` from the executable's folder with `camera_index` ("0" when absent).
Result<void> start_presence_detector(App& app, const std::shared_ptr<PresenceState>& state,
                                     const std::optional<std::string>& camera_index);

// Stops the tracked program (or, with none tracked, only signals through the stop file) and says
// what happened. It never fails: the id is forgotten and the stop file offered whatever the kill
// did.
std::string stop_presence_detector(App& app, PresenceState& state);

// What a stop of the tracked program `pid` says, from whether it had already ended and what its
// kill answered.
std::string presence_stop_text(int pid, bool had_exited, const Result<void>& killed);

bool is_presence_detector_running(PresenceState& state);

// For the shell at exit: kills a tracked program at once and reaps it.
void shutdown_presence_detector(PresenceState& state);

}  // namespace velmora
