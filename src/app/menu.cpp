#include "app/menu.h"

#include <map>

#include "core/logging.h"

namespace velmora {

namespace {

// Items that only tell the pages.
const std::map<std::string, const char*, std::less<>> kMenuEvents = {
    {"about", "menu-about"},
    {"logout", "menu-logout"},
    {"maximize", "menu-maximize"},
    {"fullscreen", "menu-maximize"},
    {"clear_cache", "menu-clear-cache"},
    {"clear-cache", "menu-clear-cache"},
    {"check_updates", "menu-check-updates"},
    {"check-updates", "menu-check-updates"},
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
