#pragma once
// The shell's own commands ("plugin:<facility>|<command>") that the pages call: settings store,
// windows and web views, application and process, opener, logging, tray, notifications,
// autostart, window positioning and events. The caller's permission is checked before.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "base/result.h"

namespace velmora {

class GtkApp;

struct FacilityCall {
  std::string command;
  nlohmann::json args;
  std::string window;  // the calling window's label
  std::function<void(Result<nlohmann::json>)> reply;
};

// Runs on the UI thread; replies exactly once (some commands after they finish their work).
void run_facility(GtkApp& app, FacilityCall call);

}  // namespace velmora
