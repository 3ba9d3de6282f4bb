#include "coach/gpu.h"

#include <ggml-backend.h>

#include <string_view>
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

GpuSupport inference_gpu_support() {
  GpuSupport support;
  if (!VELMORA_GGML_GPU_BACKENDS) return support;  // only the CPU backend is built in
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (ggml_backend_dev_type(device) != GGML_BACKEND_DEVICE_TYPE_GPU) continue;
    const std::string_view name = ggml_backend_reg_name(ggml_backend_dev_backend_reg(device));
    // The HIP build of the CUDA backend names itself "ROCm".
    if (name == "CUDA") support.cuda = true;
    if (name == "ROCm" || name == "HIP") support.hip = true;
  }
  return support;
}

GpuBackend detect_gpu_backend(const GpuLibraries& libraries, GpuSupport support) {
  GpuBackend backend = GpuBackend::Cpu;
  if (support.cuda && cuda_runtime_present(libraries)) {
    backend = GpuBackend::Cuda;
    log::info(kGpuTarget, "NVIDIA CUDA GPU support detected");
  } else if (support.hip && hip_runtime_present(libraries)) {
    backend = GpuBackend::Hip;
    log::warn(kGpuTarget, "AMD HIP GPU support detected (experimental)");
  } else {
    log::warn(kGpuTarget, "No GPU support detected, falling back to CPU inference");
  }
  log::info(kGpuTarget, "GPU Backend detected: {}", display(backend));
  return backend;
}

GpuBackend GpuInfo::backend() {
  std::call_once(once_, [this] { backend_ = detect_gpu_backend(libraries_, support_); });
  return backend_;
}

void GpuInfo::log() {
  const GpuBackend detected = backend();
  log::info(kGpuTarget, "=== GPU Configuration ===");
  log::info(kGpuTarget, "Backend: {}", display(detected));
  log::info(kGpuTarget, "CUDA Available: {}", cuda_available());
  log::info(kGpuTarget, "HIP Available: {}", hip_available());
  log::info(kGpuTarget, "========================");
}

bool GpuInfo::cuda_available() const {
  return support_.cuda && cuda_runtime_present(libraries_);
}

bool GpuInfo::hip_available() const {
  return support_.hip && hip_runtime_present(libraries_);
}

}  // namespace velmora::coach
