// The windows: each a GTK window holding one web view, created from the configuration, shown,
// hidden and closed at the pages' and the core's request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <malloc.h>

#include "base/camera_permissions.h"
#include "base/logging.h"
#include "shell/gtk_app.h"
#include "shell/page_binding.h"
#include "shell/shell_events.h"

namespace velmora {
using nlohmann::json;

bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/");
}

void free_bound(gpointer data, GClosure*) {
  delete static_cast<Bound*>(data);
}

namespace {

constexpr const char* kTarget = "velmora_lib";

// The origin (scheme, host and port) of a page address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const auto path = uri.find('/', scheme_end + 3);
  return std::string(uri.substr(0, path));
}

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

// A window made visible comes on screen once its page has loaded, or failed to, or lost its web
// process: mapped at once, it would stand empty for as long as its web process takes to start and
// run the page, which is seconds on a busy machine.
void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer focus);
void on_gone_before_load(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer focus);

void reveal_window(WebKitWebView* view, gpointer focus) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_load), focus);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_gone_before_load),
                                       focus);
  GtkWidget* win = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_show(win);
  if (GPOINTER_TO_INT(focus)) gtk_window_present(GTK_WINDOW(win));
}

void on_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer focus) {
  if (event == WEBKIT_LOAD_FINISHED) reveal_window(view, focus);
}

void on_gone_before_load(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer focus) {
  reveal_window(view, focus);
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

Result<void> ShellWindow::on_ui(std::function<void(ShellWindow&)> work) {
  app_.post_to_ui([self = shared_from_this(), work = std::move(work)] {
    if (self->window_) work(*self);
  });
  return {};
}

Result<void> ShellWindow::show() {
  return on_ui([](ShellWindow& w) {
    gtk_widget_show_all(w.window_);
    gtk_window_present(GTK_WINDOW(w.window_));
  });
}

Result<void> ShellWindow::hide() {
  return on_ui([](ShellWindow& w) { gtk_widget_hide(w.window_); });
}

Result<void> ShellWindow::set_focus() {
  return on_ui([](ShellWindow& w) { gtk_window_present(GTK_WINDOW(w.window_)); });
}

Result<void> ShellWindow::minimize() {
  return on_ui([](ShellWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); });
}

Result<void> ShellWindow::eval(const std::string& script) {
  return on_ui([script](ShellWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

std::vector<std::string> GtkApp::labels() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (auto& [label, _] : windows_) out.push_back(label);
  return out;
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  return shell_window(label);
}

std::shared_ptr<ShellWindow> GtkApp::shell_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->window_ = nullptr;
    it->second->view_ = nullptr;
    windows_.erase(it);
    last = windows_.empty();
  }
  // The program ends with its last window.
  if (last && running_ && gtk_main_level() > 0) gtk_main_quit();
  if (!last) release_freed_memory();
}

void GtkApp::release_freed_memory() {
  // A closed window leaves its web view's memory, and the start-up's passing allocations before
  // it, free inside the heap, where the allocator keeps it for reuse: hand the free pages back to
  // the system once the view's deferred clean-up has run.
  if (trim_source_ != 0) return;
  trim_source_ = g_timeout_add(
      kTrimDelayMs,
      +[](gpointer data) {
        static_cast<GtkApp*>(data)->trim_source_ = 0;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

Result<void> GtkApp::create_window(const WindowConfig& config) {
  if (shell_window(config.label))
    return fail(fmt::format("a window with the label {} already exists", config.label));
  auto shell = std::make_shared<ShellWindow>(*this, config.label);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_focus_on_map(w, config.focus);
  gtk_window_set_deletable(w, config.closable);
  if (config.x && config.y)
    gtk_window_move(w, *config.x, *config.y);
  else if (config.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (!config.minimizable || !config.maximizable)
    gtk_window_set_type_hint(
        w, config.minimizable ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_DIALOG);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* content = page_bridge(config.label);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  keep_timers_when_hidden(settings);
  webkit_settings_set_enable_developer_extras(settings, settings_.inspector);
  if (std::getenv("VELMORA_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A test pattern instead of a real camera (tests, and scripts/run on machines without one).
  if (const char* mock = std::getenv("VELMORA_MOCK_CAMERA");
      mock && *mock && std::string_view(mock) != "0")
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

  // Each window's page gets a web process of its own. Sharing one (a related view) saves memory
  // only while the updater and the main window both exist; once the updater window closes, the
  // shared process keeps what the updater's page used, where a process of its own would be gone
  // (figures from bench/startup).
  // The pages play their sounds and the session's music unprompted: the celebration's clip once
  // its summary has come, and a track the mini window asks the main window for. WebKit's default
  // lets media start without a gesture only when silent.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "settings", settings,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);

  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &camera_);
  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer self) -> gboolean {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view u = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (own_page(uri) || u == "about:blank")) {
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        // Links out of the application open in the user's browser, never in our windows.
        webkit_policy_decision_ignore(decision);
        if (webkit_navigation_action_is_user_gesture(action)) {
          if (auto opened = static_cast<GtkApp*>(self)->open_url(std::string(u)); !opened)
            log::warn(kTarget, "Not opening {}: {}", u, opened.error());
        }
        return TRUE;
      }),
      this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
        log::error(kTarget, "The page of {} stopped (reason {})",
                   webkit_web_view_get_uri(v) ? webkit_web_view_get_uri(v) : "",
                   static_cast<int>(reason));
      }),
      nullptr);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect_data(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* bound = static_cast<Bound*>(data);
                          bound->app->window_destroyed(bound->label);
                        }),
                        new Bound{this, config.label}, free_bound, GConnectFlags(0));
  g_signal_connect_data(
      win, "configure-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer data) -> gboolean {
        auto* bound = static_cast<Bound*>(data);
        const int scale = gtk_widget_get_scale_factor(widget);
        json size = json::object();
        size["width"] = e->width * scale;
        size["height"] = e->height * scale;
        bound->app->emit_to(bound->label, shell_events::kWindowResized, size);
        return FALSE;
      }),
      new Bound{this, config.label}, free_bound, GConnectFlags(0));

  shell->window_ = win;
  shell->view_ = view;
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = shell;
  }
  std::string url = config.url.empty() || config.url.front() != '/' ? "/" + config.url : config.url;
  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + url).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(win);
  if (config.visible) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_first_load),
                     GINT_TO_POINTER(config.focus));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_gone_before_load),
                     GINT_TO_POINTER(config.focus));
  }
  return {};
}

}  // namespace velmora
