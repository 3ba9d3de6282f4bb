#pragma once
// The tray icon and its menu (AppIndicator). The pages build it in one call; every item click goes
// to the program's menu handler and, as "tray://menu", to the window that built it. AppIndicator
// reports no clicks on the icon itself: the menu is the only way in.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct _AppIndicator AppIndicator;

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

 private:
  GtkApp& app_;
  std::map<std::string, AppIndicator*> icons_;
};

}  // namespace velmora
