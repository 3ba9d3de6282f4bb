// A window's web view: its settings, its bridge, where it may navigate, and the process it runs in.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "shell/camera_prompt.h"
#include "shell/drawing.h"
#include "shell/gtk_app.h"
#include "shell/page_binding.h"
#include "shell/warm_process.h"

namespace velmora {
namespace {

constexpr const char* kTarget = "velmora_lib";

// A process for the next window starts this long after it is wanted (the session page entered, a
// new window on screen), so that it does not take the machine from the page that has just come.
constexpr unsigned kWarmUpDelayMs = 2000;

// A page keeps its timers at the rate it asks for while its window is hidden. WebKit otherwise
// lets a hidden page's timers fire about once every two seconds, and the main window is hidden
// while the mini window is shown, when the session's presence check must still take its sample
// every second (animation frames stop there anyway: the check runs on timers).
void keep_timers_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) ==
        "HiddenPageDOMTimerThrottling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  if (!found)
    log::warn(kTarget,
              "This WebKit cannot keep a hidden page's timers: presence samples may "
              "lapse while the mini window is shown");
}

WebKitSettings* page_settings(const WindowConfig& config, bool inspector) {
  WebKitSettings* settings = webkit_settings_new();
  choose_drawing(settings, config.visible);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  keep_timers_when_hidden(settings);
  webkit_settings_set_enable_developer_extras(settings, inspector);
  if (std::getenv("VELMORA_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A test pattern instead of a real camera (tests, and scripts/run on machines without one).
  if (const char* mock = std::getenv("VELMORA_MOCK_CAMERA");
      mock && *mock && std::string_view(mock) != "0")
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  return settings;
}

// The application's own pages open in the view; links out of it open in the user's browser, never
// in our windows.
gboolean on_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer app) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (own_page(uri) || u == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = static_cast<GtkApp*>(app)->open_url(std::string(u)); !opened)
      log::warn(kTarget, "Not opening {}: {}", u, opened.error());
  }
  return TRUE;
}

// A page whose process went away unasked (a crash, the memory limit) leaves its window blank:
// it loads again, and its start-up finds the program's state where it was (the countdown and
// the blocker live in the core). A page that went the same way less than a minute after its
// last such load stays as it is: loading it again would only repeat that.
void load_again_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  log::error(kTarget, "The page of {} stopped (reason {})", uri ? uri : "",
             static_cast<int>(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !uri) return;
  static const GQuark kLoadedAgainAt = g_quark_from_static_string("velmora-loaded-again-at");
  constexpr gint64 kRepeatWindowUs = 60 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  const auto last = static_cast<gint64>(
      reinterpret_cast<gintptr>(g_object_get_qdata(G_OBJECT(view), kLoadedAgainAt)));
  if (last != 0 && now - last < kRepeatWindowUs) {
    log::error(kTarget, "The page of {} stopped again within a minute; it is not loaded again",
               uri);
    return;
  }
  g_object_set_qdata(G_OBJECT(view), kLoadedAgainAt, reinterpret_cast<gpointer>(now));
  log::info(kTarget, "The page of {} loads again", uri);
  webkit_web_view_reload(view);
}

}  // namespace

WebKitWebView* GtkApp::new_page_view(const WindowConfig& config) {
  // Each window's page gets a web process of its own (the ready one, when there is one, is no
  // other page's). Sharing one between windows saves memory only while the updater and the main
  // window both exist; once the updater window closes, the shared process keeps what the
  // updater's page used, where a process of its own would be gone (figures from bench/startup).
  // The pages play their sounds and the session's music unprompted: the celebration's clip once
  // its summary has come, and a track the mini window asks the main window for. WebKit's default
  // lets media start without a gesture only when silent.
  WebKitUserContentManager* content = page_bridge(config.label);
  WebKitSettings* settings = page_settings(config, settings_.inspector);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitWebView* view = warm_->new_view(content, settings, policies);
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);

  answer_permission_requests(view, camera_);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_navigation), this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(load_again_after_crash), nullptr);
  // A page that opens windows was entered: a process gets ready for them. Any other page's move
  // only lets go of one no page wants any more; a new window's page, still loading, goes first.
  g_signal_connect(view, "notify::uri",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer app) {
                     static_cast<GtkApp*>(app)->keep_process_warm(
                         page_opens_windows(webkit_web_view_get_uri(v)));
                   }),
                   this);
  return view;
}

void GtkApp::keep_process_warm(bool may_start) {
  auto wanted = [this] {
    for (const auto& label : labels())
      if (auto w = shell_window(label);
          w && w->view_ && page_opens_windows(webkit_web_view_get_uri(w->view_)))
        return true;
    return false;
  };
  if (!wanted())
    warm_->drop();
  else if (may_start)
    warm_->prepare(kWarmUpDelayMs, wanted);
}

}  // namespace velmora
