#include "core/camera_permission.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace velmora {
namespace {
using testing::FakeApp;
using testing::TempDir;

class CameraPermissionTest : public ::testing::Test {
 protected:
  CameraPermissionTest() {
    app.camera_permissions().remember("velmora://localhost", false);
    app.camera_permissions().remember("https://other.example", false);
  }
  TempDir dir;
  FakeApp app{dir.path()};
};

TEST_F(CameraPermissionTest, ForgetsTheRefusalOfThatOriginOnly) {
  app.add_window("main");
  ASSERT_TRUE(reset_camera_permission(app, "velmora://localhost").ok());
  EXPECT_EQ(app.camera_permissions().state("velmora://localhost"), PermissionState::Default);
  EXPECT_EQ(app.camera_permissions().state("https://other.example"), PermissionState::Denied);
  // An origin that never asked: nothing changes, and the reset still succeeds.
  ASSERT_TRUE(reset_camera_permission(app, "https://never.example").ok());
  EXPECT_EQ(app.camera_permissions().all().size(), 1u);
}

TEST_F(CameraPermissionTest, WithoutTheMainWindowNothingChanges) {
  app.add_window("mini");
  auto reset = reset_camera_permission(app, "velmora://localhost");
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), "Failed to reset camera permission: window main not found");
  EXPECT_EQ(app.camera_permissions().state("velmora://localhost"), PermissionState::Denied);
}

}  // namespace
}  // namespace velmora
