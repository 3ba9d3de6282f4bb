#include "app/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/menu.h"
#include "app/program_state.h"
#include "base/acceptor.h"
#include "base/config.h"
#include "base/input_file.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/test_hooks.h"
#include "shell/desktop_files.h"
#include "shell/gtk_app.h"
#include "shell/single_instance.h"
#include "shell/updater/package.h"

namespace velmora {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTarget = "velmora_lib";
constexpr size_t kConfigStack = 8 * 1024 * 1024;

// What ends the program before it has started: said on the error stream; run() then answers 1.
int fatal(const std::string& text) {
  std::fprintf(stderr, "velmora: %s\n", text.c_str());
  std::fflush(nullptr);
  return 1;
}

// The configuration and the embedded front-end form one large constant structure: it is built
// on a thread with a stack of its own, which the caller waits for.
Result<AppContext> build_context_on_large_stack() {
  struct Job {
    std::optional<Result<AppContext>> built;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "app-config");
        static_cast<Job*>(data)->built = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.built || !job.built->ok())
    return fail(fmt::format("the generated configuration failed during creation: {}",
                            job.built ? job.built->error() : "no result"));
  return std::move(*job.built);
}

// The installation's settings: a bad file is reported and the built-in values stay.
void read_installation_settings(const Folders& folders) {
  const auto secret = xdg_config_home().empty()
                          ? fs::path()
                          : xdg_config_home() / "velmora" / "oauth-client-secret";
  auto values = read_installation_config(folders.exe_dir / "installation.json", secret);
  if (!values) {
    log::error(kTarget, "Failed to read the installation settings: {}", values.error());
    return;
  }
  set_config(std::move(*values));
}

std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  return url.substr(0, url.find('/', scheme_end + 3));
}

// What the pages need to know of the services (`__velmora.services`), and their origins for the
// content security policy. The pages get what the installation file sets; what it leaves out they
// take from their own build defaults, which also decide the realtime service: a product API named
// by the installation means the public realtime cluster unless the file names another. The
// redirect address always goes along: the core sends the same one when it exchanges the code.
ShellSettings shell_settings(const Folders& folders) {
  ShellSettings s;
  json file = json::object();
  // A file that cannot be read is reported by the configuration reader.
  if (InputFile in(folders.exe_dir / "installation.json"); in) {
    if (auto read = parse_json(in); read && read->is_object()) file = std::move(*read);
  }
  const std::pair<const char*, const char*> names[] = {
      {"apiUrl", "VITE_API_URL"},           {"plavexApi", "VITE_PLAVEX_API"},
      {"oauthUrl", "VITE_OAUTH_URL"},       {"oauthClientId", "VITE_OAUTH_CLIENT_ID"},
      {"redirectUrl", "VITE_REDIRECT_URL"},
  };
  for (auto& [key, name] : names) {
    const auto value = config_value(name);
    if (value.empty()) continue;
    if (file.contains(name) || std::string_view(key) == "redirectUrl") s.services[key] = value;
    if (auto origin = origin_of(value); !origin.empty() && std::string_view(key) != "redirectUrl")
      s.service_origins.push_back(origin);
  }
  // The realtime settings, the brand site and the Slack app are installation settings of the pages
  // only.
  const std::pair<const char*, const char*> page_names[] = {
      {"pusherKey", "PUSHER_KEY"},          {"pusherCluster", "PUSHER_CLUSTER"},
      {"pusherHost", "PUSHER_HOST"},        {"pusherPort", "PUSHER_PORT"},
      {"pusherTLS", "PUSHER_TLS"},          {"websiteUrl", "WEBSITE_URL"},
      {"slackClientId", "SLACK_CLIENT_ID"},
  };
  for (auto& [key, name] : page_names)
    if (file.contains(name)) s.services[key] = file[name];
  const TestHooks hooks = test_hooks();
  s.test_script = hooks.script;
  s.inspector = hooks.inspector;
  return s;
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string working_directory() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

// A focus session's camera pipeline, frame copies and software rendering allocate from many
// threads of the web process, and glibc's allocator keeps what they free: each thread's arena
// holds its free pages, and after a large block is freed the allocator raises its thresholds so
// that later large blocks come from the heaps instead of fresh mappings and are never handed back.
// Left as they are, the main window's web process kept up to 22 MB of a left session's memory free
// but unreturned. At most two arenas, and blocks from 128 KiB up (the allocator's own starting
// threshold) mapped on their own, hand blocks of a frame's size back to the system when they are
// freed. The free space at a heap's top is given back once it passes 1 MiB: given back from
// 128 KiB on, a heap shrank and grew again all through a web process's start, which took some
// 70 ms longer (figures from bench/startup). The web processes read this at their start; the
// user's own tunables come last and so win. Other programs keep the user's own: a browser opened
// for the user ran large-block work hundreds of times slower under these thresholds.
void keep_web_allocators_lean() {
  constexpr std::string_view kLean =
      "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold="
      "1048576";
  const char* own = ::getenv("GLIBC_TUNABLES");
  std::string tunables(kLean);
  if (own && *own) tunables += fmt::format(":{}", own);
  give_web_processes("GLIBC_TUNABLES", tunables);
}

}  // namespace

int run(int argc, char** argv) {
  // The servers cap their connections below the descriptor limit: give them the most room.
  raise_descriptor_limit();
  ProgramState state;
  const StartupHooks hooks = startup_hooks(state);
  // Everything the program and its web views write (the store, the log, the camera decisions,
  // the web storage) is the user's alone.
  ::umask(077);
  // The web processes get the camera's frames in main memory rather than as GL textures. The
  // presence check copies a frame out twice a second, and reading one back from a GL texture
  // costs far more than the copy (some 80 ms of a core a frame under software rendering); showing
  // frames is all the GL path would save, and only the camera preview shows any. Set before any
  // thread runs; the user's own choice stays.
  if (!::getenv("WEBKIT_GST_DISABLE_GL_SINK"))
    give_web_processes("WEBKIT_GST_DISABLE_GL_SINK", "1");
  keep_web_allocators_lean();
  Folders folders = resolve_folders();
  if (!folders.app_data.empty()) {
    std::error_code ec;
    fs::create_directories(folders.app_data.parent_path(), ec);
    if (auto kept = ensure_private_folder(folders.app_data); !kept)
      log::warn(kTarget, "The data folder is not private: {}", kept.error());
  }
  read_installation_settings(folders);
  auto built = build_context_on_large_stack();
  if (!built) return fatal(built.error());
  AppContext context = std::move(*built);

  // One instance per user: a later launch hands over its arguments and ends.
  GtkApp* app_for_launches = nullptr;
  std::mutex launch_mutex;
  const auto on_launch = [&](Launch launch) {
    std::lock_guard lock(launch_mutex);
    if (!app_for_launches) return;
    app_for_launches->post_to_ui(
        [app = app_for_launches, &hooks, launch = std::move(launch)]() mutable {
          on_second_instance(*app, hooks, std::move(launch.args), launch.cwd);
        });
  };
  // The runtime folder may be a fallback of ours (below the cache folder, which a fresh home may
  // not have yet) or in the shared temporary folder: it must be ours alone.
  std::error_code runtime_parent_error;
  fs::create_directories(folders.runtime.parent_path(), runtime_parent_error);
  const auto runtime = ensure_private_folder(folders.runtime);
  auto acquired = runtime ? SingleInstance::acquire(folders.runtime / kAppIdentifier, on_launch)
                          : fail(fmt::format("unsafe runtime folder: {}", runtime.error()));
  std::unique_ptr<SingleInstance> instance;
  if (!acquired) {
    // Without the lock the program still runs; it just cannot receive later launches.
    log::error(kTarget, "Single instance check failed: {}", acquired.error());
  } else if (!*acquired) {
    if (auto handed = SingleInstance::hand_over(folders.runtime / kAppIdentifier,
                                                Launch{arguments(argc, argv), working_directory()});
        !handed) {
      log::error(kTarget, "Could not reach the running instance: {}", handed.error());
      return 1;
    }
    return 0;
  } else {
    instance = std::move(*acquired);
  }

  if (!GtkApp::open_display(argc, argv))
    return fatal("the application could not be run: no display");

  for (auto& scheme : context.config.deep_link_schemes) {
    if (auto installed = install_url_scheme_handler(xdg_data_home(), xdg_config_home(),
                                                    folders.exe_dir / "velmora", scheme);
        !installed)
      log::warn(kTarget, "Could not register the {} links: {}", scheme, installed.error());
  }

  // The log file before the store, so that what the store finds when it opens is in the file.
  log::configure(
      log::Settings{.file = folders.app_log / "logs.log", .to_stdout = true, .to_pages = {}});
  // Holding the instance lock: a system proxy setting still naming our PAC server was left by a
  // run that could not take it back, unless a run started with another runtime folder (which
  // holds a lock of its own there) serves it; the repair asks the address before it acts.
  if (instance && hooks.put_back_proxy_left_on) hooks.put_back_proxy_left_on(folders);
  if (hooks.begin_early_checks) hooks.begin_early_checks(folders);
  auto store = Store::open(folders.app_data / "store.json");
  store->enable_autosave(std::chrono::milliseconds(500));
  // Outlive the shell, whose last tasks may still reach them.
  std::optional<Dispatcher> dispatcher;
  std::thread scheduler_start;
  GtkApp app(std::move(context), folders, store, shell_settings(folders));

  log::configure(log::Settings{
      .file = folders.app_log / "logs.log",
      .to_stdout = true,
      .to_pages =
          [&app](const log::Record& record) {
            app.forward_log(static_cast<int>(record.level), std::string(record.message));
          },
  });

  dispatcher.emplace(app, compose_commands(state));
  app.set_command_handler([&dispatcher](const std::string& name, const json& args,
                                        const std::string& window, Reply reply) {
    return dispatcher->invoke_handler(name, args, window, std::move(reply));
  });
  app.set_menu_listener([&app](const std::string& id) { handle_menu_event(app, id); });
  {
    std::lock_guard lock(launch_mutex);
    app_for_launches = &app;
  }

  app.end_on_signals();

  const int code = app.run([&] { (void)setup_app(app, hooks, scheduler_start); });

  // The end, in order: no later launch is passed on any more; the modules undo what would
  // outlive the program and end their background work; the store is saved; the instance lock
  // goes; the runtime's workers are joined (a bounded wait); the log file is closed last.
  {
    std::lock_guard lock(launch_mutex);
    app_for_launches = nullptr;
  }
  run_exit_steps(app, hooks);
  // The scheduler start-up registers its jobs and returns: it never waits on anything slow.
  if (scheduler_start.joinable()) scheduler_start.join();
  if (auto saved = store->save(); !saved)
    log::error(kTarget, "Failed to save the settings store: {}", saved.error());
  instance.reset();
  app.runtime().shutdown();
  const bool restart = app.restart_requested();
  const fs::path restart_executable = restart ? app.restart_executable() : fs::path();
  log::configure(log::Settings{});  // closes the log file
  std::fflush(nullptr);
  if (restart) {
    // The installed executable, which an update may just have replaced; /proc/self/exe would
    // still be the old one.
    auto restarted =
        updater::restart_into(restart_executable, std::vector<std::string>(argv + 1, argv + argc));
    return fatal(fmt::format("could not start again: {}", restarted.error()));
  }
  return code;
}

}  // namespace velmora
