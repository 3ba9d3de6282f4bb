#pragma once
// The tray icon and its menu (AppIndicator). The pages build it in one call; every item click is
// handed on with the label of the window that built it (the program's menu handler takes it, and
// that window hears of it). Activating the icon itself (a double click on it in an X11 system
// tray, a StatusNotifier host's activation) shows the window that built it and gives it the focus.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;

namespace velmora {

struct TrayItem {
  std::string id;
  std::string text;
  bool separator = false;
};

// UI thread: the id of the clicked item and the label of the window that built its tray.
using TrayClick = std::function<void(const std::string& id, const std::string& owner)>;

class Tray {
 public:
  Tray(App& app, TrayClick on_click) : app_(app), on_click_(std::move(on_click)) {}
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

  App& app_;
  const TrayClick on_click_;
  std::map<std::string, AppIndicator*> icons_;
  GDBusConnection* bus_ = nullptr;  // the session bus, once an icon is published on it
  unsigned filter_ = 0;
  std::shared_ptr<BusActivation> bus_activation_;
};

}  // namespace velmora
