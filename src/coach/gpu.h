#pragma once
// Which GPU runtime the machine has, found once at start and only logged:
// generation runs on the CPU whatever is found.

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace velmora::coach {

enum class GpuBackend { Cuda, Hip, Metal, Cpu };

// "CUDA (NVIDIA)", "HIP (AMD)", "Metal (Apple)", "CPU".
std::string_view display(GpuBackend backend);

// Where the runtimes' libraries are looked for.
struct GpuLibraries {
  std::vector<std::filesystem::path> cuda;  // tried in order
  std::filesystem::path hip;
};

// The usual places of the CUDA runtime and driver and of ROCm's HIP runtime
// compiler on Linux.
GpuLibraries default_gpu_libraries();

bool cuda_runtime_present(const GpuLibraries& libraries);
bool hip_runtime_present(const GpuLibraries& libraries);

// Tests the files and logs what it found.
GpuBackend detect_gpu_backend(const GpuLibraries& libraries);

// The backend detected on first use, kept for the life of the object.
class GpuInfo {
 public:
  explicit GpuInfo(GpuLibraries libraries) : libraries_(std::move(libraries)) {}
  GpuBackend backend();
  // Writes the configuration block (detecting first when needed).
  void log();

 private:
  GpuLibraries libraries_;
  std::once_flag once_;
  GpuBackend backend_ = GpuBackend::Cpu;
};

// The process-wide detection, on the default library locations.
GpuInfo& gpu_info();

// The start-up's configuration block.
inline void log_gpu_info() {
  gpu_info().log();
}

}  // namespace velmora::coach
