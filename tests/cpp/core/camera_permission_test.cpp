#include "core/camera_permission.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace velmora {
namespace {
using testing::FakeApp;
using testing::TempDir;

class RecordingPermissions : public CameraPermissions {
 public:
  Result<void> reset_camera(const std::string& window_label, const std::string& origin) override {
    calls.emplace_back(window_label, origin);
    if (refusal) return fail(*refusal);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> calls;
  std::optional<std::string> refusal;
};

class CameraPermissionTest : public ::testing::Test {
 protected:
  ~CameraPermissionTest() override { set_camera_permissions(nullptr); }
  TempDir dir;
  FakeApp app{dir.path()};
  std::shared_ptr<RecordingPermissions> hook = std::make_shared<RecordingPermissions>();
};

TEST_F(CameraPermissionTest, ResetsTheOriginInTheMainWindow) {
  app.add_window("main");
  set_camera_permissions(hook);
  ASSERT_TRUE(reset_camera_permission(app, "velmora://localhost").ok());
  EXPECT_EQ(hook->calls,
            (std::vector<std::pair<std::string, std::string>>{{"main", "velmora://localhost"}}));
}

TEST_F(CameraPermissionTest, FailuresAreRefusalsAndChangeNothing) {
  struct Case {
    const char* name;
    bool main_window;
    bool hook_registered;
    std::optional<std::string> refusal;
    const char* error;
  } cases[] = {
      {"no main window", false, true, std::nullopt,
       "Failed to reset camera permission: window main not found"},
      {"no hook", true, false, std::nullopt,
       "Failed to reset camera permission: the web view offers no permission reset"},
      {"hook refuses", true, true, "web view gone",
       "Failed to reset camera permission: web view gone"},
  };
  for (auto& c : cases) {
    if (c.main_window)
      app.add_window("main");
    else
      app.remove_window("main");
    hook->refusal = c.refusal;
    set_camera_permissions(c.hook_registered ? hook : nullptr);
    auto reset = reset_camera_permission(app, "velmora://localhost");
    ASSERT_FALSE(reset.ok()) << c.name;
    EXPECT_EQ(reset.error(), c.error) << c.name;
  }
  EXPECT_EQ(hook->calls.size(), 1u);  // only the refusing hook was asked
}

}  // namespace
}  // namespace velmora
