#pragma once
// Which GPU runtime the machine has and this build's inference backend can use, found once at
// start and only logged. A runtime library on disk alone does not count: a build without that
// backend still generates on the CPU.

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

// The GPU backends this build's inference library has a device for.
struct GpuSupport {
  bool cuda = false;
  bool hip = false;
};
GpuSupport inference_gpu_support();

// Tests the files (each only where the build can use that runtime) and logs what it found.
GpuBackend detect_gpu_backend(const GpuLibraries& libraries, GpuSupport support);

// The backend detected on first use, kept for the life of the object.
class GpuInfo {
 public:
  GpuInfo(GpuLibraries libraries, GpuSupport support)
      : libraries_(std::move(libraries)), support_(support) {}
  GpuBackend backend();
  // Writes the configuration block (detecting first when needed).
  void log();

 private:
  bool cuda_available() const;
  bool hip_available() const;

  GpuLibraries libraries_;
  GpuSupport support_;
  std::once_flag once_;
  GpuBackend backend_ = GpuBackend::Cpu;
};

}  // namespace velmora::coach
