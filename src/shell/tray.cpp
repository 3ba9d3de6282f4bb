#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <mutex>

#include "base/logging.h"
#include "shell/icon.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velmora_lib";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// A menu item's click: its id and the window that built the tray.
struct Click {
  const TrayClick* on_click;
  std::string id;
  std::string owner;
};

void free_click(gpointer data, GClosure*) {
  delete static_cast<Click*>(data);
}

// The window that built a tray, kept on its indicator for activating the icon.
struct Owner {
  App* app;
  std::string label;
};

constexpr const char* kOwner = "velmora-owner";

// What activating the icon itself does (a double click, or a StatusNotifier host's activation):
// show the window that made the tray and give it the focus.
void activate(GObject* indicator) {
  const auto* owner = static_cast<Owner*>(g_object_get_data(indicator, kOwner));
  if (!owner) return;
  if (auto window = owner->app->window(owner->label)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

// AppIndicator reports no click on the icon itself. Where no StatusNotifier host shows it, it
// falls back to an icon in the X11 system tray, which does see clicks: that icon is taken here so
// that a double click activates. A single click still opens the menu, once the time for a second
// click has passed.
struct TrayIndicator {
  AppIndicator parent;
};
struct TrayIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

constexpr const char* kMenuTimer = "velmora-menu-timer";

void cancel_menu(GtkStatusIcon* icon) {
  if (const guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(icon), kMenuTimer))) {
    g_object_set_data(G_OBJECT(icon), kMenuTimer, nullptr);
    g_source_remove(timer);
  }
}

gboolean on_icon_pressed(GtkStatusIcon* icon, GdkEventButton* event, gpointer indicator) {
  if (event->button != 1) return FALSE;
  cancel_menu(icon);
  if (event->type == GDK_2BUTTON_PRESS) {
    activate(G_OBJECT(indicator));
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  gint wait = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &wait, nullptr);
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait),
      +[](gpointer data) -> gboolean {
        g_object_set_data(G_OBJECT(data), kMenuTimer, nullptr);
        g_signal_emit_by_name(data, "activate");  // AppIndicator's own answer: the menu
        return G_SOURCE_REMOVE;
      },
      g_object_ref(icon), g_object_unref);
  g_object_set_data(G_OBJECT(icon), kMenuTimer, GUINT_TO_POINTER(timer));
  return TRUE;
}

GtkStatusIcon* fallback_with_activation(AppIndicator* indicator) {
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(tray_indicator_parent_class)->fallback(indicator);
  if (icon) g_signal_connect(icon, "button-press-event", G_CALLBACK(on_icon_pressed), indicator);
  return icon;
}

void tray_indicator_class_init(TrayIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = fallback_with_activation;
}

void tray_indicator_init(TrayIndicator*) {}

// Where AppIndicator publishes an item on the session bus: its id with every character but ASCII
// letters and digits made "_".
std::string item_path(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

// AppIndicator takes icons by name from a folder: the default window icon is written there.
fs::path icon_folder(App& app) {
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
// to some actions) may then be nowhere to be seen. Answers whether a host's watcher is there.
bool status_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  bool present = false;
  if (bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      present = owned;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  if (present) return true;
  if (error) {
    log::warn(kTarget, "No status notifier host ({}): the tray icon goes to the X11 system tray",
              error->message);
    g_error_free(error);
  } else {
    log::warn(kTarget, "No status notifier host: the tray icon goes to the X11 system tray");
  }
  return false;
}

// AppIndicator registers its item with the host's watcher once it has both its own connection to
// the session bus and word that the watcher is there. The two reach it separately; when the word
// comes first (a busy machine), it asks for the watcher without a connection ("g_dbus_proxy_new:
// assertion ... failed") and never again, and the item stays on the bus with no host showing it.
// An item the watcher has still not taken this long after it was made is registered here.
constexpr guint kRegistrationPatienceMs = 5000;
constexpr const char* kRegistrationCheck = "velmora-registration-check";

struct RegistrationCheck {
  AppIndicator* indicator;  // not owned: the check goes with it
  std::string id;
};

gboolean register_if_missed(gpointer data) {
  auto* check = static_cast<RegistrationCheck*>(data);
  g_object_steal_data(G_OBJECT(check->indicator), kRegistrationCheck);
  gboolean connected = FALSE;
  g_object_get(check->indicator, "connected", &connected, nullptr);
  if (connected) return G_SOURCE_REMOVE;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return G_SOURCE_REMOVE;
  log::warn(kTarget,
            "The tray icon {} was not registered with the status notifier host; "
            "registering it",
            check->id);
  g_dbus_connection_call(
      bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", item_path(check->id).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer id) {
        GError* error = nullptr;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error))
          g_variant_unref(reply);
        if (error) {
          log::warn(kTarget, "The tray icon {} could not be registered: {}",
                    *static_cast<std::string*>(id), error->message);
          g_error_free(error);
        }
        delete static_cast<std::string*>(id);
      },
      new std::string(check->id));
  g_object_unref(bus);
  return G_SOURCE_REMOVE;
}

// Checks the item's registration once the patience is over; the check ends with the indicator, or
// sooner by clearing its data.
void check_registration(AppIndicator* indicator, const std::string& id) {
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kRegistrationPatienceMs, register_if_missed,
      new RegistrationCheck{indicator, id},
      +[](gpointer data) { delete static_cast<RegistrationCheck*>(data); });
  g_object_set_data_full(
      G_OBJECT(indicator), kRegistrationCheck, GUINT_TO_POINTER(source),
      +[](gpointer source) { g_source_remove(GPOINTER_TO_UINT(source)); });
}

}  // namespace

// A StatusNotifier host activates an item (its left click or double click) by calling its method
// Activate, which AppIndicator does not offer: it would answer with an error and do nothing. The
// call is taken from the bus here, answered, and carried out on the UI thread. The bus's filter
// runs on its own thread and may still run while the tray goes, so what it reaches is shared.
struct Tray::BusActivation {
  std::mutex mutex;
  Tray* tray;  // null once the tray is gone
};

void Tray::answer_activation() {
  if (bus_) return;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;
  bus_activation_ = std::make_shared<BusActivation>();
  bus_activation_->tray = this;
  filter_ = g_dbus_connection_add_filter(
      bus_,
      +[](GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
          gpointer data) -> GDBusMessage* {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0 ||
            g_strcmp0(g_dbus_message_get_member(message), "Activate") != 0)
          return message;
        const auto& shared = *static_cast<std::shared_ptr<BusActivation>*>(data);
        {
          std::lock_guard lock(shared->mutex);
          if (!shared->tray) return message;
          // The tray may go before the UI thread comes to this, so it asks again there; the tray
          // goes on that thread too, so it stays while it activates (with the filter let go).
          shared->tray->app_.post_to_ui(
              [shared, path = std::string(g_dbus_message_get_path(message))] {
                Tray* tray = nullptr;
                {
                  std::lock_guard lock(shared->mutex);
                  tray = shared->tray;
                }
                if (tray) tray->activate_item(path);
              });
        }
        GDBusMessage* reply = g_dbus_message_new_method_reply(message);
        g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(reply);
        g_object_unref(message);
        return nullptr;
      },
      new std::shared_ptr<BusActivation>(bus_activation_),
      +[](gpointer data) { delete static_cast<std::shared_ptr<BusActivation>*>(data); });
}

void Tray::activate_item(std::string_view path) {
  for (const auto& [id, indicator] : icons_)
    if (item_path(id) == path) activate(G_OBJECT(indicator));
}

Tray::~Tray() {
  remove_all();
  if (!bus_) return;
  {
    std::lock_guard lock(bus_activation_->mutex);
    bus_activation_->tray = nullptr;
  }
  g_dbus_connection_remove_filter(bus_, filter_);
  g_object_unref(bus_);
}

void Tray::remove_all() {
  for (auto& [_, indicator] : icons_) {
    g_object_set_data(G_OBJECT(indicator), kRegistrationCheck, nullptr);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
  }
  icons_.clear();
  // Gone from the screen now, not when the program's end next gets the display's attention.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

Result<void> Tray::create(const std::string& id, const std::string& tooltip,
                          const std::vector<TrayItem>& items, const std::string& owner) {
  if (exists(id)) return fail(fmt::format("a tray icon with the id {} already exists", id));
  // The session bus is open before AppIndicator asks for it, which narrows the race that
  // register_if_missed mends.
  answer_activation();
  const bool host = status_host_present();
  const auto folder = icon_folder(app_);
  auto* categories =
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const char* category =
      g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)->value_nick;
  AppIndicator* indicator = APP_INDICATOR(
      g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category", category, "icon-name",
                   "velmora-tray", "icon-theme-path", folder.c_str(), nullptr));
  g_type_class_unref(categories);
  g_object_set_data_full(
      G_OBJECT(indicator), kOwner, new Owner{&app_, owner},
      +[](gpointer data) { delete static_cast<Owner*>(data); });
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  GtkWidget* menu = gtk_menu_new();
  for (auto& item : items) {
    GtkWidget* entry = item.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(item.text.c_str());
    if (!item.separator) {
      g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              const auto* click = static_cast<Click*>(data);
                              (*click->on_click)(click->id, click->owner);
                            }),
                            new Click{&on_click_, item.id, owner}, free_click, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  icons_[id] = indicator;
  if (host) check_registration(indicator, id);
  return {};
}

}  // namespace velmora
