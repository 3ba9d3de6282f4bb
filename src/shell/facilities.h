#pragma once
// The shell's own commands ("plugin:<facility>|<command>") that the pages call: settings store,
// windows and web views, application and process, opener, logging, tray, notifications,
// autostart, window positioning, events, folders, the sign-in listener and updates. Each is one
// row, declared as the program's commands are: its name, where it runs, its typed arguments
// (checked before the body runs) and its body. The caller's permission is checked before.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/command.h"

namespace velmora {

struct AppConfig;
struct WindowConfig;
class ShellWindow;
class Tray;
namespace oauth {
class Listeners;
}
namespace updater {
class Updater;
}

// What the facilities reach of the shell beyond the App every module sees: its configuration, its
// windows, the tray, the sign-in listener and the updater. GtkApp provides it.
class Shell {
 public:
  virtual ~Shell() = default;

  // The configuration built into the program (its name, version and identifier).
  virtual const AppConfig& config() const = 0;
  // UI thread: the window of this label (null when there is none), every window's label, and a
  // new window (refused when its label is taken).
  virtual std::shared_ptr<ShellWindow> shell_window(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  // Any thread: an event for the window of this label alone; a window that does not exist drops
  // it.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) = 0;
  // Ends the program asking for it to be started again.
  virtual void restart() = 0;
  // UI thread.
  virtual Tray& tray() = 0;
  virtual oauth::Listeners& oauth() = 0;
  // Any thread: the signed-update facility, or why this build has none.
  virtual Result<updater::Updater*> updater() = 0;
  // UI thread: what GTK draws for the pages itself (a select's open list) in the dark or the
  // light variant of its theme, and the desktop's own preference from before the program chose.
  virtual void draw_dark(bool dark) = 0;
  virtual bool desktop_prefers_dark() const = 0;
};

// UI thread: has GTK draw in the app's theme as stored, dark exactly when `theme` is "dark", as
// the pages themselves are. At start, and whenever a page stores a new one.
void follow_stored_theme(App& app, Shell& shell);

// One request to a facility, its arguments checked against the row's.
struct FacilityCall {
  App& app;
  Shell& shell;
  std::string_view command;  // its name, for the refusal of an argument the row reads itself
  Args args;
  std::string window;  // the calling window's label
};

// Runs on the UI thread. Answers `reply` once, at once or when the row's work is done, or never
// for the rows that end the program; an unknown name is refused with "Command <name> not found".
void run_facility(App& app, Shell& shell, std::string_view command, const nlohmann::json& args,
                  const std::string& window, Reply reply);

}  // namespace velmora
