#include "shell/drawing.h"

#include <webkit2/webkit2.h>

#include <system_error>

namespace velmora {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

void choose_drawing(WebKitSettings* settings, bool shown_once_loaded) {
  static const bool gpu = has_render_node("/dev/dri");
  if (!gpu && !shown_once_loaded)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void draw_composited(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (webkit_settings_get_hardware_acceleration_policy(settings) !=
      WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

}  // namespace velmora
