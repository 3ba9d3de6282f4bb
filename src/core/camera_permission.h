#pragma once
// Resetting the camera permission of an origin, so that a page refused once can ask again. The
// decisions are remembered by the shell's web views; the shell registers the hook below that
// forgets one.

#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/result.h"

namespace velmora {

// Implemented by the shell. Called on the UI thread.
class CameraPermissions {
 public:
  virtual ~CameraPermissions() = default;
  // Puts the camera permission of `origin`, as remembered for the web view of the window
  // `window_label`, back to its default, so that the origin's next camera request is decided anew.
  virtual Result<void> reset_camera(const std::string& window_label, const std::string& origin) = 0;
};

// Registers the shell's hook (null removes it).
void set_camera_permissions(std::shared_ptr<CameraPermissions> hook);

// Resets the permission in the window "main"; fails when that window or the hook is missing or
// the hook refuses.
Result<void> reset_camera_permission(App& app, const std::string& origin);

}  // namespace velmora
