#include "core/camera_permission.h"

#include <mutex>

#include <fmt/format.h>

namespace velmora {
namespace {

std::mutex hook_mutex;
std::shared_ptr<CameraPermissions> hook;

std::shared_ptr<CameraPermissions> registered_hook() {
  std::lock_guard lock(hook_mutex);
  return hook;
}

}  // namespace

void set_camera_permissions(std::shared_ptr<CameraPermissions> permissions) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(permissions);
}

Result<void> reset_camera_permission(App& app, const std::string& origin) {
  // The pages reach the camera from the main window's web view; its remembered decisions are the
  // ones to forget.
  if (!app.window("main")) return fail("Failed to reset camera permission: window main not found");
  auto permissions = registered_hook();
  if (!permissions)
    return fail("Failed to reset camera permission: the web view offers no permission reset");
  if (auto reset = permissions->reset_camera("main", origin); !reset.ok())
    return fail(fmt::format("Failed to reset camera permission: {}", reset.error()));
  return {};
}

}  // namespace velmora
