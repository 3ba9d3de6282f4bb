#include "shell/gtk_app.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <malloc.h>

#include "base/camera_permissions.h"
#include "base/files.h"
#include "base/input_file.h"
#include "base/logging.h"
#include "shell/embedded.h"
#include "shell/facilities.h"
#include "shell/icon.h"
#include "shell/tray.h"

namespace velmora {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTarget = "velmora_lib";
constexpr std::string_view kAppOrigin = "app://localhost";

std::string dump(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The origin (scheme, host and port) of a page address.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::string(uri);
  const auto path = uri.find('/', scheme_end + 3);
  return std::string(uri.substr(0, path));
}

bool own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/");
}

// The web views' camera decisions live in a small JSON file, like a browser profile's.
fs::path camera_file(const Folders& folders) {
  return folders.app_local_data / "camera-permissions.json";
}

void load_camera_decisions(const Folders& folders, CameraPermissions& memory) {
  InputFile in(camera_file(folders));
  if (!in) return;
  std::map<std::string, PermissionState, std::less<>> decisions;
  try {
    const json file = json::parse(in);
    if (!file.is_object()) throw json::type_error::create(302, "not an object", &file);
    for (auto it = file.begin(); it != file.end(); ++it)
      decisions[it.key()] =
          it.value().get<bool>() ? PermissionState::Allowed : PermissionState::Denied;
  } catch (const json::exception& e) {
    log::warn(kTarget, "Ignoring unreadable camera decisions: {}", e.what());
    return;
  }
  memory.load(std::move(decisions));
}

void save_camera_decisions(const Folders& folders, const CameraPermissions& memory) {
  json out = json::object();
  for (auto& [origin, state] : memory.all()) out[origin] = state == PermissionState::Allowed;
  const auto file = camera_file(folders);
  if (auto error = write_file_atomically(file, out.dump()))
    log::warn(kTarget, "Failed to save the camera decisions to {}: {}", file.string(),
              error.message());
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

// A window's signal handlers know it by label: the window may be gone when they run.
struct Bound {
  GtkApp* app;
  std::string label;
};

void free_bound(gpointer data, GClosure*) {
  delete static_cast<Bound*>(data);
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

// A bridge request waiting for its answer, which may come from any thread. WebKit's objects are
// touched on the UI thread only, also when the request is dropped unanswered.
struct PendingReply {
  PendingReply(GtkApp* a, WebKitScriptMessageReply* r, JSCContext* c)
      : app(a), reply(r), context(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  GtkApp* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  ~PendingReply() {
    if (!reply) return;
    app->post_to_ui([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  // UI thread.
  void answer(const Result<json>& result) {
    const json out = result.ok() ? json{{"ok", true}, {"payload", result.value()}}
                                 : json{{"ok", false}, {"error", result.error()}};
    JSCValue* value = jsc_value_new_string(context, dump(out).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* bound = static_cast<Bound*>(data);
  auto window = bound->app->shell_window(bound->label);
  if (!window || !window->view()) return FALSE;
  GtkApp* app = bound->app;
  auto pending =
      std::make_shared<PendingReply>(app, webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply send = [app, pending, answered](Result<json> result) {
    if (answered->exchange(true)) return;
    app->post_to_ui([pending, result = std::move(result)] { pending->answer(result); });
  };
  char* text = jsc_value_to_string(value);
  // The page's origin comes from the web view, never from the message.
  if (!own_page(webkit_web_view_get_uri(window->view())))
    send(fail("Requests are accepted from the application's own pages only"));
  else
    app->handle_request(*window, text ? text : "", send);
  g_free(text);
  return TRUE;
}

// Serves one response of a custom scheme.
void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  soup_message_headers_append(h, "Content-Length", std::to_string(body.size()).c_str());
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string range_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = h ? soup_message_headers_get_one(h, "Range") : nullptr;
  return range ? range : "";
}

// Answers a request for `size` bytes, honouring a single byte range; `read(first, count)` gives
// the bytes.
void respond_ranged(WebKitURISchemeRequest* request, const std::string& mime, uint64_t size,
                    const std::function<std::string(uint64_t, uint64_t)>& read,
                    std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("Accept-Ranges", "bytes");
  const std::string header = range_header(request);
  if (!header.empty()) {
    if (auto range = parse_range(header, size)) {
      headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", range->first, range->last, size));
      respond(request, 206, mime, read(range->first, range->last - range->first + 1), headers);
    } else {
      headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      respond(request, 416, mime, "", headers);
    }
    return;
  }
  respond(request, 200, mime, read(0, size), headers);
}

// The folders the asset scheme may read, from the configuration's names.
std::vector<fs::path> asset_roots(const std::vector<std::string>& scope, const Folders& folders) {
  std::vector<fs::path> roots;
  for (const auto& entry : scope) {
    const std::pair<std::string_view, const fs::path*> names[] = {
        {"$EXE", &folders.exe_dir},
        {"$APPDATA", &folders.app_data},
        {"$APPLOCALDATA", &folders.app_local_data},
        {"$APPLOG", &folders.app_log},
    };
    for (auto& [name, base] : names) {
      if (!std::string_view(entry).starts_with(name) || base->empty()) continue;
      auto rest = std::string_view(entry).substr(name.size());
      if (!rest.empty() && rest.front() != '/') continue;
      roots.push_back(rest.empty() ? *base : *base / fs::path(rest.substr(1)));
    }
  }
  return roots;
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

// ---- windows ------------------------------------------------------------------------------------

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

// ---- the application ----------------------------------------------------------------------------

GtkApp::GtkApp(AppContext context, Folders folders, std::shared_ptr<Store> store,
               ShellSettings settings)
    : context_(std::move(context)),
      folders_(std::move(folders)),
      store_(std::move(store)),
      settings_(std::move(settings)) {
  csp_ = base_csp(context_.config, settings_.service_origins);
  asset_roots_ = asset_roots(context_.config.asset_scope, folders_);

  // The pages' storage and cache live in the program's own folder.
  const auto data = folders_.app_local_data / "webview";
  data_manager_ = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (data / "data").c_str(),
                   "base-cache-directory", (data / "cache").c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  auto scheme = [this](const char* name, void (*serve)(WebKitURISchemeRequest*, gpointer)) {
    webkit_web_context_register_uri_scheme(web_context_, name, serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  };
  scheme(
      "app",
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkApp*>(self)->serve_app(r); });
  scheme(
      "asset", +[](WebKitURISchemeRequest* r, gpointer self) {
        static_cast<GtkApp*>(self)->serve_asset(r);
      });

  GdkPixbuf* icon = default_window_icon();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  tray_ = std::make_unique<Tray>(*this);
  notify_init(context_.config.product_name.c_str());

  load_camera_decisions(folders_, camera_);
  camera_.on_change([this] { save_camera_decisions(folders_, camera_); });

  // Updates replace the folder the program runs from; the program's own file name is kept for
  // starting it again.
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  install_target_ = {folders_.exe_dir, ec ? std::string("velmora") : exe.filename().string()};
  if (auto config = updater::built_in_updater_config(); !config) {
    updater_error_ = config.error();
  } else {
    updater_ =
        std::make_unique<updater::Updater>(std::move(*config), context_.config.version,
                                           install_target_, folders_.app_local_data / "updates");
  }
}

Result<updater::Updater*> GtkApp::updater() {
  if (!updater_) return fail(updater_error_);
  return updater_.get();
}

GtkApp::~GtkApp() {
  if (trim_source_ != 0) g_source_remove(trim_source_);
  camera_.on_change(nullptr);
  runtime_.shutdown();
  tray_.reset();
  if (notify_is_initted()) notify_uninit();
  if (data_manager_) g_object_unref(data_manager_);
  if (web_context_) g_object_unref(web_context_);
}

void GtkApp::post_to_ui(std::function<void()> work) {
  std::lock_guard lock(ui_mutex_);
  ui_queue_.push_back(std::move(work));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // One idle source drains everything queued so far, in order; later posts schedule another.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->drain_ui();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::drain_ui() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(ui_mutex_);
    work.swap(ui_queue_);
    drain_scheduled_ = false;
  }
  for (auto& w : work) w();
}

void GtkApp::exit(int code) {
  exit_code_ = code;
  post_to_ui([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkApp::restart() {
  restart_ = true;
  exit(0);
}

int GtkApp::run(std::function<void()> ready) {
  running_ = true;
  for (auto& config : context_.config.windows) {
    if (auto created = create_window(config); !created)
      log::error(kTarget, "Failed to create window {}: {}", config.label, created.error());
  }
  if (ready) ready();
  if (!labels().empty() && !restart_) gtk_main();
  running_ = false;
  // Windows still open at exit go with the loop.
  for (auto& label : labels()) {
    if (auto w = shell_window(label); w && w->window_) gtk_widget_destroy(w->window_);
  }
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return exit_code_;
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

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string shim(embedded::bridge_script());
  auto put = [&shim](std::string_view marker, const std::string& value) {
    if (auto at = shim.find(marker); at != std::string::npos)
      shim.replace(at, marker.size(), value);
  };
  put("__VELMORA_LABEL__", dump(config.label));
  put("__VELMORA_SERVICES__", dump(settings_.services));
  auto add_script = [content](const std::string& source, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(shim, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  if (!settings_.test_script.empty())
    add_script(settings_.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora",
                                                                         nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::velmora",
                        G_CALLBACK(on_script_message), new Bound{this, config.label}, free_bound,
                        GConnectFlags(0));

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
        bound->app->emit_to(bound->label, "window://resized", size);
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

// ---- events -------------------------------------------------------------------------------------

void GtkApp::deliver(ShellWindow& w, std::string_view event, const json& payload) {
  if (!w.view_) return;
  const std::string script =
      fmt::format("window.__velmora_deliver && window.__velmora_deliver({}, {});",
                  dump(json(event)), dump(payload));
  webkit_web_view_evaluate_javascript(w.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkApp::emit(std::string_view event, const json& payload) {
  post_to_ui([this, event = std::string(event), payload] {
    for (auto& label : labels())
      if (auto w = shell_window(label)) deliver(*w, event, payload);
  });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const json& payload) {
  post_to_ui([this, label = std::string(label), event = std::string(event), payload] {
    if (auto w = shell_window(label)) deliver(*w, event, payload);
  });
}

void GtkApp::forward_log(int level, const std::string& message) {
  const char* method = level == 0 ? "error" : level == 1 ? "warn" : "info";
  const std::string script = fmt::format("console.{}({});", method, dump(json(message)));
  post_to_ui([this, script] {
    for (auto& label : labels())
      if (auto w = shell_window(label); w && w->view_)
        webkit_web_view_evaluate_javascript(w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
  });
}

void GtkApp::menu_clicked(const std::string& id) {
  if (menu_listener_) menu_listener_(id);
}

// ---- requests from the pages --------------------------------------------------------------------

void GtkApp::handle_request(ShellWindow& w, const std::string& message, Reply reply) {
  json request;
  try {
    request = json::parse(message);
  } catch (const json::exception& e) {
    reply(fail(fmt::format("invalid request: {}", e.what())));
    return;
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    reply(fail("invalid request: no command name"));
    return;
  }
  const std::string cmd = request["cmd"];
  json args = request.value("args", json::object());
  if (args.is_null()) args = json::object();
  if (cmd.starts_with("plugin:")) {
    if (auto allowed = context_.acl.check(cmd, w.label()); !allowed) {
      reply(fail(allowed.error()));
      return;
    }
    run_facility(*this, FacilityCall{cmd, std::move(args), w.label(), std::move(reply)});
    return;
  }
  if (!commands_ || !commands_(cmd, args, w.label(), reply))
    reply(fail(fmt::format("Command {} not found", cmd)));
}

// ---- the schemes --------------------------------------------------------------------------------

void GtkApp::serve_app(void* r) {
  auto* request = static_cast<WebKitURISchemeRequest*>(r);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = find_asset(context_.assets, path ? path : "/");
  if (!found) {
    refuse(request, fmt::format("asset not found: {}", path ? path : ""));
    return;
  }
  std::string mime = mime_type(found->path, found->bytes);
  std::vector<std::pair<std::string, std::string>> headers;
  if (mime == "text/html") {
    const auto nonce = fresh_nonce();
    if (!nonce) {
      refuse(request, fmt::format("no random bytes for the page's nonce: {}", found->path));
      return;
    }
    auto page = prepare_page(std::move(found->bytes), csp_, context_.assets.csp_hashes(found->path),
                             *nonce);
    found->bytes = std::move(page.html);
    headers.emplace_back("Content-Security-Policy", page.csp);
    mime = "text/html; charset=utf-8";
  }
  auto bytes = std::make_shared<std::string>(std::move(found->bytes));
  respond_ranged(
      request, mime, bytes->size(),
      [bytes](uint64_t first, uint64_t count) { return bytes->substr(first, count); },
      std::move(headers));
}

void GtkApp::serve_asset(void* r) {
  auto* request = static_cast<WebKitURISchemeRequest*>(r);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = scoped_file(path ? path : "", asset_roots_);
  if (!file) {
    refuse(request, file.error());
    return;
  }
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  if (ec) {
    refuse(request, fmt::format("asset not readable: {}", file->string()));
    return;
  }
  std::string head;
  {
    InputFile in(*file);
    head.resize(std::min<uint64_t>(size, 16));
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
  }
  respond_ranged(request, mime_type(file->string(), head), size,
                 [f = *file](uint64_t first, uint64_t count) {
                   std::string out(count, '\0');
                   InputFile in(f);
                   in.seekg(static_cast<std::streamoff>(first));
                   in.read(out.data(), static_cast<std::streamsize>(count));
                   out.resize(static_cast<size_t>(in.gcount()));
                   return out;
                 },
                 {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}});
}

// ---- desktop ------------------------------------------------------------------------------------

Result<void> GtkApp::notify(const std::string& title, const std::string& body) {
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    std::string text = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

Result<void> GtkApp::open_url(const std::string& url) {
  if (!url_allowed(url, context_.acl.scope("opener")))
    return fail(
        fmt::format("Not allowed to open {}: only http, https, mailto and tel addresses", url));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no application opens this address";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace velmora
