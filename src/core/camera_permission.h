#pragma once
// Resetting the camera permission of an origin, so that a page refused once can ask again. The
// decisions are the memory that the web views consult, held by the App.

#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

// Forgets the camera decision for `origin`, as passed; fails when the window "main", whose web
// view the pages use the camera from, does not exist.
Result<void> reset_camera_permission(App& app, const std::string& origin);

}  // namespace velmora
