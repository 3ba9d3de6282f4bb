#include "shell/gtk_app.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <csignal>

#include "base/camera_permissions.h"
#include "base/logging.h"
#include "base/process.h"
#include "shell/icon.h"
#include "shell/shell_events.h"
#include "shell/tray.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velmora_lib";
// WebKitGTK draws a select's open list with GTK, in this process and in GTK's theme, whatever the
// page's colours: GTK's dark preference (Adwaita's dark variant) is what the app's theme sets.
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// The web views' camera decisions live in a small JSON file, like a browser profile's.
fs::path camera_file(const Folders& folders) {
  return folders.app_local_data / "camera-permissions.json";
}

void restore_camera_decisions(const Folders& folders, CameraPermissions& memory) {
  if (auto loaded = load_camera_decisions(camera_file(folders), memory); !loaded)
    log::warn(kTarget, "Ignoring unreadable camera decisions: {}", loaded.error());
}

void keep_camera_decisions(const Folders& folders, const CameraPermissions& memory) {
  const auto file = camera_file(folders);
  if (auto error = save_camera_decisions(file, memory))
    log::warn(kTarget, "Failed to save the camera decisions to {}: {}", file.string(),
              error.message());
}

}  // namespace

GtkApp::GtkApp(AppContext context, Folders folders, std::shared_ptr<Store> store,
               ShellSettings settings)
    : context_(std::move(context)),
      folders_(std::move(folders)),
      store_(std::move(store)),
      settings_(std::move(settings)) {
  csp_ = base_csp(context_.config, settings_.service_origins);

  // The pages' storage and cache live in the program's own folder.
  const auto data = folders_.app_local_data / "webview";
  data_manager_ = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (data / "data").c_str(),
                   "base-cache-directory", (data / "cache").c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  warm_ = std::make_unique<WarmProcess>(web_context_);
  register_schemes();

  gboolean desktop_dark = FALSE;
  g_object_get(gtk_settings_get_default(), kPreferDark, &desktop_dark, nullptr);
  desktop_prefers_dark_ = desktop_dark;

  GdkPixbuf* icon = default_window_icon();
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  // A click on a tray menu item goes to the menu handler, and to the window that built the tray.
  tray_ = std::make_unique<Tray>(*this, [this](const std::string& id, const std::string& owner) {
    if (menu_listener_) menu_listener_(id);
    emit_to(owner, shell_events::kTrayMenu, nlohmann::json{{"id", id}});
  });
  notify_init(context_.config.product_name.c_str());

  restore_camera_decisions(folders_, camera_);
  camera_.on_change([this] { keep_camera_decisions(folders_, camera_); });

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
  warm_.reset();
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
  // The icon goes first: the exit steps take a while, and meanwhile it would answer nothing.
  post_to_ui([this] {
    tray_->remove_all();
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkApp::restart() {
  restart_ = true;
  exit(0);
}

bool GtkApp::open_display(int& argc, char**& argv) {
  return gtk_init_check(&argc, &argv);
}

void GtkApp::end_on_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          static_cast<GtkApp*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

void GtkApp::draw_dark(bool dark) {
  // Setting the value it already has still loads the whole theme again (some 15 ms), on the way
  // to the windows at start and at every save of the stored theme.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean drawn = FALSE;
  g_object_get(settings, kPreferDark, &drawn, nullptr);
  if (bool(drawn) != dark) g_object_set(settings, kPreferDark, gboolean(dark), nullptr);
}

int GtkApp::run(std::function<void()> ready) {
  running_ = true;
  follow_stored_theme(*this, *this);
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
  // The browser, and all it starts, runs with the user's own settings, not our web processes'.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& [name, value] : users_own_settings()) {
    if (value)
      g_app_launch_context_setenv(context, name.c_str(), value->c_str());
    else
      g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!opened) {
    std::string text = error ? error->message : "no application opens this address";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace velmora
