#include "coach/gpu.h"

#include <system_error>

#include "base/logging.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

constexpr const char* kGpuTarget = "velmora_lib::script::gpu";

// Any entry whose metadata can be read counts; every failure is absence.
bool present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

}  // namespace

std::string_view display(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Cuda:
      return "CUDA (NVIDIA)";
    case GpuBackend::Hip:
      return "HIP (AMD)";
    case GpuBackend::Metal:
      return "Metal (Apple)";
    case GpuBackend::Cpu:
      return "CPU";
  }
  return "CPU";
}

GpuLibraries default_gpu_libraries() {
  return {{"/usr/local/cuda/lib64/libcudart.so", "/usr/lib/x86_64-linux-gnu/libcudart.so",
           "/usr/lib/x86_64-linux-gnu/libcuda.so.1"},
          "/opt/rocm/lib/libhiprtc.so"};
}

bool cuda_runtime_present(const GpuLibraries& libraries) {
  for (const auto& path : libraries.cuda)
    if (present(path)) return true;
  return false;
}

bool hip_runtime_present(const GpuLibraries& libraries) {
  return present(libraries.hip);
}

GpuBackend detect_gpu_backend(const GpuLibraries& libraries) {
  GpuBackend backend = GpuBackend::Cpu;
  if (cuda_runtime_present(libraries)) {
    backend = GpuBackend::Cuda;
    log::info(kGpuTarget, "NVIDIA CUDA GPU support detected");
  } else if (hip_runtime_present(libraries)) {
    backend = GpuBackend::Hip;
    log::warn(kGpuTarget, "AMD HIP GPU support detected (experimental)");
  } else {
    log::warn(kGpuTarget, "No GPU support detected, falling back to CPU inference");
  }
  log::info(kGpuTarget, "GPU Backend detected: {}", display(backend));
  return backend;
}

GpuBackend GpuInfo::backend() {
  std::call_once(once_, [this] { backend_ = detect_gpu_backend(libraries_); });
  return backend_;
}

void GpuInfo::log() {
  const GpuBackend detected = backend();
  log::info(kGpuTarget, "=== GPU Configuration ===");
  log::info(kGpuTarget, "Backend: {}", display(detected));
  log::info(kGpuTarget, "CUDA Available: {}", cuda_runtime_present(libraries_));
  log::info(kGpuTarget, "HIP Available: {}", hip_runtime_present(libraries_));
  log::info(kGpuTarget, "========================");
}

GpuInfo& gpu_info() {
  static GpuInfo info(default_gpu_libraries());
  return info;
}

}  // namespace velmora::coach
