#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "base/logging.h"
#include "shell/gtk_app.h"
#include "shell/icon.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velmora_lib";

struct Click {
  GtkApp* app;
  std::string id;
  std::string owner;
};

void free_click(gpointer data, GClosure*) {
  delete static_cast<Click*>(data);
}

// AppIndicator takes icons by name from a folder: the default window icon is written there.
fs::path icon_folder(GtkApp& app) {
  const auto dir = app.folders().app_local_data / "icons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  GdkPixbuf* icon = default_window_icon();
  gdk_pixbuf_save(icon, (dir / "velmora-tray.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  return dir;
}

// AppIndicator shows its icon through the desktop's StatusNotifier host and, without one, falls
// back to the X11 system tray without a word: say so, since the icon and its menu (the only way
// to some actions) may then be nowhere to be seen.
void log_missing_status_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool present = false;
  if (bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      present = owned;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (present) return;
  if (error) {
    log::warn(kTarget, "No status notifier host ({}): the tray icon goes to the X11 system tray",
              error->message);
    g_error_free(error);
  } else {
    log::warn(kTarget, "No status notifier host: the tray icon goes to the X11 system tray");
  }
}

}  // namespace

Tray::~Tray() {
  for (auto& [_, indicator] : icons_) g_object_unref(indicator);
}

Result<void> Tray::create(const std::string& id, const std::string& tooltip,
                          const std::vector<TrayItem>& items, const std::string& owner) {
  if (exists(id)) return fail(fmt::format("a tray icon with the id {} already exists", id));
  const auto folder = icon_folder(app_);
  AppIndicator* indicator = app_indicator_new_with_path(
      id.c_str(), "velmora-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  GtkWidget* menu = gtk_menu_new();
  for (auto& item : items) {
    GtkWidget* entry = item.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.separator) {
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* click = static_cast<Click*>(data);
            click->app->menu_clicked(click->id);
            click->app->emit_to(click->owner, "tray://menu", nlohmann::json{{"id", click->id}});
          }),
          new Click{&app_, item.id, owner}, free_click, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  icons_[id] = indicator;
  log_missing_status_host();
  return {};
}

}  // namespace velmora
