#pragma once
// The program's desktop shell on Linux: GTK windows holding WebKitGTK web views that show the
// embedded front-end, the bridge between the pages and the core, and the desktop facilities the
// pages call. Implements App, and Shell for its facilities; only src/shell/ sees GTK and WebKit.

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/command.h"
#include "shell/app_context.h"
#include "shell/facilities.h"
#include "shell/oauth/listener.h"
#include "shell/shell_window.h"
#include "shell/updater/updater.h"
#include "shell/warm_process.h"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velmora {

// The program's own commands: false when the name is none of them.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args,
                                          const std::string& window, Reply reply)>;
using MenuListener = std::function<void(const std::string& id)>;

class Tray;

struct ShellSettings {
  // Handed to the pages as `__velmora.services`.
  nlohmann::json services = nlohmann::json::object();
  // Origins of the installation's services, added to the policy's connect-src.
  std::vector<std::string> service_origins;
  // A script run at the start of every page load, after the bridge (tests and benchmarks only).
  std::string test_script;
  // The web inspector (test builds only).
  bool inspector = false;
};

// The facilities see it as a Shell; the rest of the program as an App.
class GtkApp final : public App, private Shell {
 public:
  GtkApp(AppContext context, Folders folders, std::shared_ptr<Store> store, ShellSettings settings);
  ~GtkApp() override;

  // App
  void emit(std::string_view event, const nlohmann::json& payload) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Store& store() override { return *store_; }
  const Folders& folders() const override { return folders_; }
  Result<void> notify(const std::string& title, const std::string& body) override;
  Result<void> open_url(const std::string& url) override;
  Runtime& runtime() override { return runtime_; }
  CameraPermissions& camera_permissions() override { return camera_; }
  void post_to_ui(std::function<void()> work) override;
  void exit(int code) override;

  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
  void set_menu_listener(MenuListener listener) { menu_listener_ = std::move(listener); }

  // Opens the display GTK draws on, taking GTK's own options out of the arguments; false when
  // there is none.
  static bool open_display(int& argc, char**& argv);
  // Ending by signal takes the same exit steps as ending from the menu.
  void end_on_signals();
  // Creates the configured windows, then runs `ready` and the main loop until the program ends.
  // Returns the exit code.
  int run(std::function<void()> ready);
  bool restart_requested() const { return restart_; }
  // The program to start again: the installed executable, which an update may have replaced.
  std::filesystem::path restart_executable() const { return install_target_.executable_path(); }
  // Shows a log record in every page's console (0 error, 1 warning, 2 info).
  void forward_log(int level, const std::string& message);

 private:
  // Shell
  const AppConfig& config() const override { return context_.config; }
  std::shared_ptr<ShellWindow> shell_window(std::string_view label) override;
  std::vector<std::string> labels() override;
  Result<void> create_window(const WindowConfig& config) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override;
  // Ends the main loop asking the caller to start the program again after its exit steps.
  void restart() override;
  Tray& tray() override { return *tray_; }
  oauth::Listeners& oauth() override { return oauth_; }
  Result<updater::Updater*> updater() override;
  void draw_dark(bool dark) override;
  bool desktop_prefers_dark() const override { return desktop_prefers_dark_; }

  // A page's message to the bridge: false when its window is gone.
  bool receive(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
  // A request of a page (JSON {cmd, args}); the caller has checked the page's origin.
  void handle_request(ShellWindow& w, const std::string& message, Reply reply);
  void window_destroyed(const std::string& label);
  // A new window's web view (page_view.cpp), and what its window reports.
  WebKitWebView* new_page_view(const WindowConfig& config);
  void follow_window(GtkWidget* win, const std::string& label);
  // A web process stands ready for the next window while a page that opens one is shown; one
  // is started only when `may_start`, and let go of as soon as no page wants it.
  void keep_process_warm(bool may_start);
  void drain_ui();
  void deliver(ShellWindow& w, std::string_view event, const nlohmann::json& payload);
  // A new web view's bridge: the page's script and the handler of its requests.
  WebKitUserContentManager* page_bridge(const std::string& label);
  void register_schemes();
  void serve_app(void* request);
  void serve_asset(void* request);
  void release_freed_memory();

  AppContext context_;
  Folders folders_;
  std::shared_ptr<Store> store_;
  ShellSettings settings_;
  std::string csp_;
  std::vector<std::filesystem::path> asset_roots_;

  CommandHandler commands_;
  MenuListener menu_listener_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;

  std::mutex ui_mutex_;
  std::deque<std::function<void()>> ui_queue_;
  bool drain_scheduled_ = false;
  static constexpr unsigned kTrimDelayMs = 500;
  unsigned trim_source_ = 0;  // the pending trim's main-loop source (UI thread)

  WebKitWebContext* web_context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  std::unique_ptr<WarmProcess> warm_;
  std::unique_ptr<Tray> tray_;
  CameraPermissions camera_;
  oauth::Listeners oauth_;
  updater::InstallTarget install_target_;
  std::unique_ptr<updater::Updater> updater_;
  std::string updater_error_;
  bool desktop_prefers_dark_ = false;
  std::atomic<bool> restart_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> running_{false};
  Runtime runtime_;  // last: its workers stop first
};

}  // namespace velmora
