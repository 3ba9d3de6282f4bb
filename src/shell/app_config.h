#pragma once
// The application configuration: identity, the windows created at start, the content security
// policy, the asset scope and the deep-link schemes. Built into the program (config/app.json). The
// update settings are the updater's own (config/updates.json, completed when the program is built).

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

struct WindowConfig {
  std::string label;
  std::string url = "/";
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool focus = true;
  bool center = false;
  std::optional<int> x, y;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // Each directive: its name, then its sources. "$STORAGE" and "$SERVICES" stand for the
  // object-storage and the service origins.
  std::vector<std::vector<std::string>> csp;
  std::vector<std::string> service_origins;
  std::vector<std::string> storage_origins;
  // Folders the asset scheme may serve files from: "$EXE/…", "$APPDATA", "$APPLOCALDATA",
  // "$APPLOG".
  std::vector<std::string> asset_scope;
  std::vector<std::string> deep_link_schemes;
};

// A window description in the configuration's camelCase keys; keys left out keep their defaults.
Result<WindowConfig> window_config_from_json(const nlohmann::json& object);

Result<AppConfig> parse_app_config(std::string_view text);

// The policy as configured, with `extra_services` (the installation's own service origins, for
// example a local sandbox) added to connect-src.
std::string base_csp(const AppConfig& config, const std::vector<std::string>& extra_services);

}  // namespace velmora
