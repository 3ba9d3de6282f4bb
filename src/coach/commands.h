#pragma once
// The coach's commands: generation, the model downloads and folder, the model test and speech.

#include <optional>

#include "base/command.h"
#include "coach/download.h"
#include "coach/gpu.h"

namespace velmora {

// The coach's process-wide state.
struct CoachState {
  // The cancel request of the model download.
  coach::CancelFlag download_cancelled;
  // The GPU runtime found at start-up.
  std::optional<coach::GpuInfo> gpu;
};

CommandTable coach_commands(CoachState& state);

}  // namespace velmora
