#pragma once
// What the shell's bridge, schemes and windows share: the origin the application's own pages
// load from, and how a window's signal handlers find the window again.

#include <glib-object.h>

#include <string>
#include <string_view>

namespace velmora {

class GtkApp;

inline constexpr std::string_view kAppOrigin = "app://localhost";

// Whether a page address is one of the application's own pages.
bool own_page(const char* uri);

// A window's signal handlers know it by label: the window may be gone when they run.
struct Bound {
  GtkApp* app;
  std::string label;
};

void free_bound(gpointer data, GClosure*);

}  // namespace velmora
