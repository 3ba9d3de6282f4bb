#include "shell/camera_prompt.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/camera_permissions.h"
#include "base/logging.h"
#include "shell/drawing.h"
#include "shell/page_binding.h"

namespace velmora {
namespace {

constexpr const char* kTarget = "velmora_lib";

// The origin (scheme, host and port) of a page address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const auto path = uri.find('/', scheme_end + 3);
  return std::string(uri.substr(0, path));
}

void ask_camera(GtkWindow* parent, WebKitPermissionRequest* request, const std::string& origin,
                CameraPermissions& memory) {
  log::info(kTarget, "Asking the user whether {} may use the camera", origin);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                             fmt::format("Allow {} to use your camera?", origin).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Block", GTK_RESPONSE_REJECT, "Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  struct Asked {
    WebKitPermissionRequest* request;
    std::string origin;
    CameraPermissions& memory;
  };
  auto* asked = new Asked{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), origin, memory};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* a = static_cast<Asked*>(data);
                     const bool allowed = response == GTK_RESPONSE_ACCEPT;
                     a->memory.remember(a->origin, allowed);
                     if (allowed)
                       webkit_permission_request_allow(a->request);
                     else
                       webkit_permission_request_deny(a->request);
                     g_object_unref(a->request);
                     delete a;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   asked);
  gtk_widget_show(dialog);
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  CameraPermissions& memory = *static_cast<CameraPermissions*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (!own_page(uri)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) ||
        !webkit_user_media_permission_is_for_video_device(media)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    draw_composited(view);
    const std::string origin = origin_of(uri);
    switch (memory.state(origin)) {
      case PermissionState::Allowed:
        webkit_permission_request_allow(request);
        break;
      case PermissionState::Denied:
        webkit_permission_request_deny(request);
        break;
      case PermissionState::Default:
        ask_camera(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), request, origin, memory);
        break;
    }
    return TRUE;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
      WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void answer_permission_requests(WebKitWebView* view, CameraPermissions& memory) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &memory);
}

}  // namespace velmora
