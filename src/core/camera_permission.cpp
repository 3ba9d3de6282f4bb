#include "core/camera_permission.h"

namespace velmora {

Result<void> reset_camera_permission(App& app, const std::string& origin) {
  if (!app.window("main")) return fail("Failed to reset camera permission: window main not found");
  app.camera_permissions().reset(origin);
  return {};
}

}  // namespace velmora
