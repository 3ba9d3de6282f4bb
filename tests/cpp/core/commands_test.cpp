#include <gtest/gtest.h>

#include "command_bodies.h"
#include "core/commands.h"
#include "fake_app.h"

namespace velmora {
namespace {
using testing::FakeApp;
using testing::TempDir;

// The core's bodies are bound under their command names and reach the process-wide state.
TEST(CoreCommands, BindsEveryCoreCommand) {
  CoreState state;
  const auto registry = testing::bodies_of(core_commands(state));
  for (const char* name :
       {"start_timer", "stop_timer", "get_remaining_seconds", "get_elapsed_seconds",
        "start_presence_detector", "stop_presence_detector", "is_presence_detector_running",
        "send_notification", "schedule_invite_reminder", "reset_camera_permission"})
    EXPECT_TRUE(registry.count(name)) << name;

  TempDir dir;
  FakeApp app(dir.path());
  auto call = [&](const char* name, nlohmann::json args) {
    CommandCall c{app, Args(args), "main"};
    return registry.at(name)(c);
  };
  auto elapsed = call("get_elapsed_seconds", {{"startDate", "x"}, {"endDate", "y"}});
  ASSERT_TRUE(elapsed.ok());
  EXPECT_EQ(*elapsed, 0);
  auto running = call("is_presence_detector_running", nlohmann::json::object());
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, false);
  auto stopped = call("stop_timer", nlohmann::json::object());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "No active timer to stop");
  auto scheduled =
      call("schedule_invite_reminder", {{"reminderType", "no-remind"}, {"days", nullptr}});
  ASSERT_TRUE(scheduled.ok());
  EXPECT_EQ(*scheduled, "No reminder scheduled");
}

}  // namespace
}  // namespace velmora
