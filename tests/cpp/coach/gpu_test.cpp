#include "coach/gpu.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "coach_test_support.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using coach::GpuBackend;

TEST(Gpu, DetectsByLibraryFilesAndLogsTheBlock) {
  TempDir dir;
  const fs::path cudart = dir.path() / "libcudart.so", driver = dir.path() / "libcuda.so.1",
                 hip = dir.path() / "libhiprtc.so";
  const coach::GpuLibraries libs{{cudart, dir.path() / "none.so", driver}, hip};
  struct Case {
    bool cuda, driver_only, hip_file, hip_folder;
    GpuBackend backend;
    std::string detection;
  };
  const Case cases[] = {
      {true, false, true, false, GpuBackend::Cuda, "INFO NVIDIA CUDA GPU support detected"},
      {false, true, false, false, GpuBackend::Cuda, "INFO NVIDIA CUDA GPU support detected"},
      {false, false, true, false, GpuBackend::Hip,
       "WARN AMD HIP GPU support detected (experimental)"},
      {false, false, false, true, GpuBackend::Hip,
       "WARN AMD HIP GPU support detected (experimental)"},
      {false, false, false, false, GpuBackend::Cpu,
       "WARN No GPU support detected, falling back to CPU inference"},
  };
  for (const auto& c : cases) {
    for (const auto& p : {cudart, driver, hip}) fs::remove_all(p);
    if (c.cuda) std::ofstream(cudart) << "";
    if (c.driver_only) std::ofstream(driver) << "";
    if (c.hip_file) std::ofstream(hip) << "";
    if (c.hip_folder) fs::create_directory(hip);
    LogCapture logs;
    coach::GpuInfo info(libs);
    info.log();
    const bool cuda = c.cuda || c.driver_only, hip_there = c.hip_file || c.hip_folder;
    const std::string name(coach::display(c.backend));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{c.detection, "INFO GPU Backend detected: " + name,
                                        "INFO === GPU Configuration ===", "INFO Backend: " + name,
                                        fmt::format("INFO CUDA Available: {}", cuda),
                                        fmt::format("INFO HIP Available: {}", hip_there),
                                        "INFO ========================"}));
    EXPECT_EQ(info.backend(), c.backend);
  }
}

TEST(Gpu, DetectsOnceAndDisplaysTheNames) {
  TempDir dir;
  coach::GpuInfo info({{dir.path() / "libcudart.so"}, dir.path() / "hip"});
  EXPECT_EQ(info.backend(), GpuBackend::Cpu);
  std::ofstream(dir.path() / "libcudart.so") << "";
  EXPECT_EQ(info.backend(), GpuBackend::Cpu);  // kept for the life of the program
  EXPECT_EQ(coach::display(GpuBackend::Metal), "Metal (Apple)");
  EXPECT_EQ(coach::display(GpuBackend::Cuda), "CUDA (NVIDIA)");
}

}  // namespace
}  // namespace velmora::testing
