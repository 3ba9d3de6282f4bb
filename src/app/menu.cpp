#include "app/menu.h"

#include <map>

#include "base/events.h"
#include "base/logging.h"

namespace velmora {

namespace {

// Items that only tell the pages.
const std::map<std::string, std::string_view, std::less<>> kMenuEvents = {
    {"about", events::kMenuAbout},
    {"logout", events::kMenuLogout},
    {"maximize", events::kMenuMaximize},
    {"fullscreen", events::kMenuMaximize},
    {"clear_cache", events::kMenuClearCache},
    {"clear-cache", events::kMenuClearCache},
    {"check_updates", events::kMenuCheckUpdates},
    {"check-updates", events::kMenuCheckUpdates},
};

}  // namespace

void handle_menu_event(App& app, const std::string& id) {
  if (id == "exit") {
    app.exit(0);
    return;
  }
  const bool window_action =
      id == "close" || id == "minimize" || id == "show_app" || id == "reload";
  auto event = kMenuEvents.find(id);
  if (!window_action && event == kMenuEvents.end()) {
    log::info("velmora_lib::menu", "Unhandled menu event: {}", id);
    return;
  }
  auto main = app.window("main");
  if (!main) return;
  // Failures of the window operations are of no consequence to a click.
  if (id == "close") {
    (void)main->hide();
  } else if (id == "minimize") {
    (void)main->minimize();
  } else if (id == "show_app") {
    (void)main->show();
    (void)main->set_focus();
  } else if (id == "reload") {
    (void)main->eval("window.location.reload()");
  } else {
    app.emit_via_main(event->second, nullptr);
  }
}

}  // namespace velmora
