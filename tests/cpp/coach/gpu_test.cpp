#include "coach/gpu.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "coach_test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using coach::GpuBackend;

TEST(Gpu, DetectsByLibraryFilesThatTheBuildCanUseAndLogsTheBlock) {
  TempDir dir;
  const fs::path cudart = dir.path() / "libcudart.so", driver = dir.path() / "libcuda.so.1",
                 hip = dir.path() / "libhiprtc.so";
  const coach::GpuLibraries libs{{cudart, dir.path() / "none.so", driver}, hip};
  const coach::GpuSupport both{true, true}, cpu_only{false, false};
  struct Case {
    bool cuda, driver_only, hip_file, hip_folder;
    coach::GpuSupport support;
    GpuBackend backend;
    std::string detection;
    bool cuda_available, hip_available;
  };
  const Case cases[] = {
      {true, false, true, false, both, GpuBackend::Cuda, "INFO NVIDIA CUDA GPU support detected",
       true, true},
      {false, true, false, false, both, GpuBackend::Cuda, "INFO NVIDIA CUDA GPU support detected",
       true, false},
      {false, false, true, false, both, GpuBackend::Hip,
       "WARN AMD HIP GPU support detected (experimental)", false, true},
      {false, false, false, true, both, GpuBackend::Hip,
       "WARN AMD HIP GPU support detected (experimental)", false, true},
      {false, false, false, false, both, GpuBackend::Cpu,
       "WARN No GPU support detected, falling back to CPU inference", false, false},
      // The libraries are there, but this build's backend runs on the CPU only.
      {true, false, true, false, cpu_only, GpuBackend::Cpu,
       "WARN No GPU support detected, falling back to CPU inference", false, false},
      {true,
       false,
       true,
       false,
       {false, true},
       GpuBackend::Hip,
       "WARN AMD HIP GPU support detected (experimental)",
       false,
       true},
  };
  for (const auto& c : cases) {
    for (const auto& p : {cudart, driver, hip}) fs::remove_all(p);
    if (c.cuda) std::ofstream(cudart) << "";
    if (c.driver_only) std::ofstream(driver) << "";
    if (c.hip_file) std::ofstream(hip) << "";
    if (c.hip_folder) fs::create_directory(hip);
    LogCapture logs;
    coach::GpuInfo info(libs, c.support);
    info.log();
    const std::string name(coach::display(c.backend));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{c.detection, "INFO GPU Backend detected: " + name,
                                        "INFO === GPU Configuration ===", "INFO Backend: " + name,
                                        fmt::format("INFO CUDA Available: {}", c.cuda_available),
                                        fmt::format("INFO HIP Available: {}", c.hip_available),
                                        "INFO ========================"}));
    EXPECT_EQ(info.backend(), c.backend);
  }
}

// Our llama.cpp build is made for the CPU: whatever the machine holds, it offers no GPU device.
TEST(Gpu, ThisBuildsInferenceBackendHasNoGpuDevice) {
  const auto support = coach::inference_gpu_support();
  EXPECT_FALSE(support.cuda);
  EXPECT_FALSE(support.hip);
}

TEST(Gpu, DetectsOnceAndDisplaysTheNames) {
  TempDir dir;
  coach::GpuInfo info({{dir.path() / "libcudart.so"}, dir.path() / "hip"}, {true, true});
  EXPECT_EQ(info.backend(), GpuBackend::Cpu);
  std::ofstream(dir.path() / "libcudart.so") << "";
  EXPECT_EQ(info.backend(), GpuBackend::Cpu);  // kept for the life of the program
  EXPECT_EQ(coach::display(GpuBackend::Metal), "Metal (Apple)");
  EXPECT_EQ(coach::display(GpuBackend::Cuda), "CUDA (NVIDIA)");
}

}  // namespace
}  // namespace velmora::testing
