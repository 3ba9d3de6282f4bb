#pragma once
// The program's one reaction to a click on a menu or tray item.

#include <string>

#include "base/app.h"

namespace velmora {

// Acts on the window "main" or tells the pages through a menu event; ids compare exactly.
void handle_menu_event(App& app, const std::string& id);

}  // namespace velmora
