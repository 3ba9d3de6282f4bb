#pragma once
// The tray icon and its menu (AppIndicator). The pages build it in one call; every item click goes
// to the program's menu handler and, as "tray://menu", to the window that built it. Activating the
// icon itself (a double click on it in an X11 system tray, a StatusNotifier host's activation)
// shows the window that built it and gives it the focus.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace velmora {

class GtkApp;

struct TrayItem {
  std::string id;
  std::string text;
  bool separator = false;
};

class Tray {
 public:
  explicit Tray(GtkApp& app) : app_(app) {}
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool exists(std::string_view id) const { return icons_.contains(std::string(id)); }
  // UI thread. `owner` is the label of the window that built it.
  Result<void> create(const std::string& id, const std::string& tooltip,
                      const std::vector<TrayItem>& items, const std::string& owner);
  // UI thread. Takes every icon off the screen at once (as the program begins to end).
  void remove_all();

  // UI thread. A StatusNotifier host activated the item published at this bus path.
  void activate_item(std::string_view path);

 private:
  struct BusActivation;
  void answer_activation();

  GtkApp& app_;
  std::map<std::string, AppIndicator*> icons_;
  GDBusConnection* bus_ = nullptr;  // the session bus, once an icon is published on it
  unsigned filter_ = 0;
  std::shared_ptr<BusActivation> bus_activation_;
};

}  // namespace velmora
