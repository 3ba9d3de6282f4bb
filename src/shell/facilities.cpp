#include "shell/facilities.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <map>

#include "base/logging.h"
#include "shell/desktop_files.h"
#include "shell/gtk_app.h"
#include "shell/shell_events.h"
#include "shell/tray.h"

namespace velmora {
using nlohmann::json;

namespace {

using Handler = std::function<void(GtkApp&, FacilityCall&)>;
using SyncHandler = std::function<Result<json>(GtkApp&, const FacilityCall&)>;

// A handler that runs only once the arguments fit `specs`; the refusal is the command checker's.
Handler checked(std::vector<ArgSpec> specs, Handler handler) {
  return [specs = std::move(specs), handler = std::move(handler)](GtkApp& app, FacilityCall& c) {
    if (auto refused = check_args(c.command, specs, c.args)) return c.reply(fail(*refused));
    handler(app, c);
  };
}

// The arguments were checked before the handler ran, so these reads cannot fail.
std::string text_arg(const FacilityCall& c, const char* key) {
  return c.args.at(key).get<std::string>();
}

double number_arg(const FacilityCall& c, const char* key) {
  return c.args.at(key).get<double>();
}

// A text member a check allowed to be missing or null: then empty.
std::string optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? std::string() : it->get<std::string>();
}

// The window a window command names (`label`), the caller's own when none is named.
Result<std::shared_ptr<ShellWindow>> target(GtkApp& app, const FacilityCall& c) {
  if (auto refused = check_args(c.command, {{"label", ArgType::Text, Optional}}, c.args))
    return fail(*refused);
  std::string label = c.window;
  if (auto it = c.args.find("label"); it != c.args.end() && it->is_string()) label = *it;
  auto w = app.shell_window(label);
  if (!w || !w->widget()) return fail(fmt::format("window not found: {}", label));
  return w;
}

// A window of fixed size is made resizable for as long as it is maximised (window managers refuse
// to maximise a window that may not be resized); its fixed size is kept here meanwhile.
constexpr const char* kFixedSize = "velmora-fixed-size";

struct FixedSize {
  int width = 0;
  int height = 0;
};

gboolean on_restored_state(GtkWidget* widget, GdkEventWindowState* e, gpointer);
gboolean on_restored_size(GtkWidget* widget, GdkEventConfigure* e, gpointer);

void stop_waiting_for_restore(GtkWidget* widget) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_restored_state),
                                       nullptr);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_restored_size),
                                       nullptr);
}

// Fixes a window being restored once it is no longer maximised and the window manager has given
// back its fixed size. Fixed while it still has the size of the screen, it can keep that size and
// cover the screen. The new state and the new size come in two events (openbox sends the state
// first), so both events ask.
void fix_when_restored(GtkWidget* widget, bool maximized, int width, int height) {
  const auto* fixed = static_cast<FixedSize*>(g_object_get_data(G_OBJECT(widget), kFixedSize));
  if (!fixed || maximized || width != fixed->width || height != fixed->height) return;
  stop_waiting_for_restore(widget);
  g_object_set_data(G_OBJECT(widget), kFixedSize, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
}

gboolean on_restored_state(GtkWidget* widget, GdkEventWindowState* e, gpointer) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  fix_when_restored(widget, e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED, width, height);
  return FALSE;
}

gboolean on_restored_size(GtkWidget* widget, GdkEventConfigure* e, gpointer) {
  fix_when_restored(widget, gtk_window_is_maximized(GTK_WINDOW(widget)), e->width, e->height);
  return FALSE;
}

// A window command that acts on the named window and replies null.
SyncHandler on_window(std::function<void(GtkWindow*)> act) {
  return [act](GtkApp& app, const FacilityCall& c) -> Result<json> {
    auto w = target(app, c);
    if (!w) return fail(w.error());
    act(GTK_WINDOW((*w)->widget()));
    return json();
  };
}

Result<Store*> store_of(GtkApp& app, const FacilityCall& c) {
  const auto path = text_arg(c, "path");
  // Every window shares the program's one store; no other file is reachable from the pages.
  if (path != "store.json") return fail(fmt::format("unknown store {}", path));
  return &app.store();
}

SyncHandler with_store(std::function<Result<json>(Store&, const FacilityCall&)> act) {
  return [act](GtkApp& app, const FacilityCall& c) -> Result<json> {
    auto store = store_of(app, c);
    if (!store) return fail(store.error());
    return act(**store, c);
  };
}

Result<json> store_get(Store& s, const FacilityCall& c) {
  auto value = s.get(text_arg(c, "key"));
  return json{{"exists", value.has_value()}, {"value", value ? *value : json()}};
}

Result<json> store_set(Store& s, const FacilityCall& c) {
  s.set(text_arg(c, "key"), c.args.value("value", json()));
  return json();
}

Result<json> store_delete(Store& s, const FacilityCall& c) {
  return json(s.remove(text_arg(c, "key")));
}

Result<json> store_list(Store& s, const FacilityCall& c) {
  const json all = s.entries();
  json out = json::array();
  const auto what = c.command.substr(c.command.find('|') + 1);
  for (auto& [k, v] : all.items()) {
    if (what == "keys")
      out.push_back(k);
    else if (what == "values")
      out.push_back(v);
    else
      out.push_back(json::array({k, v}));
  }
  return out;
}

Result<json> log_record(GtkApp&, const FacilityCall& c) {
  const auto message = text_arg(c, "message");
  log::Level level = log::Level::Info;
  const json& l = c.args.value("level", json("info"));
  // The level comes as a name, or as a number from 1 (trace) to 5 (error).
  if (!l.is_null() && !l.is_string() && !l.is_number_integer())
    return fail(invalid_argument(c.command, "level", "a level name or number", l));
  const std::string name = l.is_string()           ? l.get<std::string>()
                           : l.is_number_integer() ? l.dump()
                                                   : "info";
  if (name == "error" || name == "5")
    level = log::Level::Error;
  else if (name == "warn" || name == "4")
    level = log::Level::Warn;
  else if (name == "debug" || name == "trace" || name == "1" || name == "2")
    level = log::Level::Debug;
  log::write(level, "webview:" + optional_text(c.args, "location"), message);
  return json();
}

Result<json> create_webview_window(GtkApp& app, const FacilityCall& c) {
  auto config = window_config_from_json(c.args);
  if (!config) return fail(config.error());
  // Windows show the application's own pages only.
  std::string url = config->url;
  if (url.starts_with("app://localhost")) url = url.substr(15);
  if (url.find("://") != std::string::npos || url.starts_with("//"))
    return fail(fmt::format("a window can only show the application's pages, not {}", url));
  config->url = url.empty() ? "/" : url;
  if (auto created = app.create_window(*config); !created) return fail(created.error());
  return json();
}

Result<json> set_zoom(GtkApp& app, const FacilityCall& c) {
  auto w = target(app, c);
  if (!w) return fail(w.error());
  const double value = number_arg(c, "value");
  if (value <= 0) return fail("the zoom must be positive");
  webkit_web_view_set_zoom_level((*w)->view(), value);
  return json();
}

void clear_browsing_data(GtkApp& app, FacilityCall& c) {
  auto w = target(app, c);
  if (!w) {
    c.reply(fail(w.error()));
    return;
  }
  auto* manager = app.data_manager();
  auto* reply = new std::function<void(Result<json>)>(std::move(c.reply));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<json>)>> reply(
            static_cast<std::function<void(Result<json>)>*>(data));
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     &error)) {
          (*reply)(json());
        } else {
          (*reply)(fail(error ? error->message : "the browsing data could not be cleared"));
          if (error) g_error_free(error);
        }
      },
      reply);
}

Result<json> inner_size(GtkApp& app, const FacilityCall& c) {
  auto w = target(app, c);
  if (!w) return fail(w.error());
  GtkWidget* widget = (*w)->widget();
  const int scale = gtk_widget_get_scale_factor(widget);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  return json{{"width", width * scale}, {"height", height * scale}};
}

Result<json> set_size(GtkApp& app, const FacilityCall& c) {
  auto w = target(app, c);
  if (!w) return fail(w.error());
  const double width = number_arg(c, "width"), height = number_arg(c, "height");
  if (width < 1 || height < 1) return fail("the size must be positive");
  const int wi = static_cast<int>(width), he = static_cast<int>(height);
  GtkWindow* win = GTK_WINDOW((*w)->widget());
  if (!gtk_window_get_resizable(win)) gtk_widget_set_size_request(GTK_WIDGET((*w)->view()), wi, he);
  gtk_window_resize(win, wi, he);
  return json();
}

Result<json> set_position(GtkApp& app, const FacilityCall& c) {
  auto w = target(app, c);
  if (!w) return fail(w.error());
  gtk_window_move(GTK_WINDOW((*w)->widget()), static_cast<int>(number_arg(c, "x")),
                  static_cast<int>(number_arg(c, "y")));
  return json();
}

Result<json> primary_monitor(GtkApp&, const FacilityCall&) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!m && display) m = gdk_display_get_monitor(display, 0);
  if (!m) return json();
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? model : ""},
              {"width", r.width * scale},
              {"height", r.height * scale},
              {"scaleFactor", scale}};
}

// Moves a window to a named place of its monitor's work area.
Result<json> move_window(GtkApp& app, const FacilityCall& c) {
  auto w = target(app, c);
  if (!w) return fail(w.error());
  const auto position = text_arg(c, "position");
  GtkWindow* win = GTK_WINDOW((*w)->widget());
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                      : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return fail("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(win, &width, &height);
  const std::string& p = position;
  const int left = area.x, right = area.x + area.width - width;
  const int top = area.y, bottom = area.y + area.height - height;
  const int cx = area.x + (area.width - width) / 2, cy = area.y + (area.height - height) / 2;
  const std::map<std::string, std::pair<int, int>> places = {
      {"TopLeft", {left, top}},       {"TopRight", {right, top}},
      {"BottomLeft", {left, bottom}}, {"BottomRight", {right, bottom}},
      {"TopCenter", {cx, top}},       {"BottomCenter", {cx, bottom}},
      {"LeftCenter", {left, cy}},     {"RightCenter", {right, cy}},
      {"Center", {cx, cy}},
  };
  auto it = places.find(p);
  if (it == places.end()) return fail(fmt::format("unknown position {}", p));
  gtk_window_move(win, it->second.first, it->second.second);
  return json();
}

// The tray menu's items: {id, text} or {id, separator: true}.
Result<std::vector<TrayItem>> tray_items(const FacilityCall& c) {
  std::vector<TrayItem> items;
  const auto menu = c.args.find("menu");
  if (menu == c.args.end() || menu->is_null()) return items;
  const auto refuse = [&] {
    return fail(invalid_argument(c.command, "menu",
                                 "a list of items {id, text} or {id, separator: true}", *menu));
  };
  if (!menu->is_array()) return refuse();
  using enum ArgType;
  for (const auto& item : *menu) {
    if (!item.is_object() ||
        check_args(c.command,
                   {{"id", Text}, {"text", Text, Optional}, {"separator", Bool, Optional}}, item))
      return refuse();
    items.push_back({item["id"].get<std::string>(), optional_text(item, "text"),
                     item.value("separator", json(false)) == json(true)});
  }
  return items;
}

Result<json> tray_new(GtkApp& app, const FacilityCall& c) {
  auto items = tray_items(c);
  if (!items) return fail(items.error());
  if (auto made =
          app.tray().create(text_arg(c, "id"), optional_text(c.args, "tooltip"), *items, c.window);
      !made)
    return fail(made.error());
  return json();
}

Result<json> notify(GtkApp& app, const FacilityCall& c) {
  if (auto shown = app.notify(text_arg(c, "title"), optional_text(c.args, "body")); !shown)
    return fail(shown.error());
  return json();
}

Result<json> emit_event(GtkApp& app, const FacilityCall& c) {
  app.emit(text_arg(c, "event"), c.args.value("payload", json()));
  return json();
}

Result<json> emit_event_to(GtkApp& app, const FacilityCall& c) {
  // The target is a label, or an object naming one as the event facility sends it.
  std::string label;
  const json& t = c.args.value("target", json());
  if (t.is_string())
    label = t;
  else if (t.is_object() && t.value("label", json()).is_string())
    label = t["label"];
  else
    return fail(invalid_argument(c.command, "target", "a label", t));
  app.emit_to(label, text_arg(c, "event"),
              c.args.value("payload", json()));  // an absent window drops it
  return json();
}

Result<json> open_url(GtkApp& app, const FacilityCall& c) {
  const auto url = text_arg(c, c.command == "plugin:shell|open" ? "path" : "url");
  if (auto opened = app.open_url(url); !opened) return fail(opened.error());
  return json();
}

// The program's folders by name, as the pages need them to play its sound and music files
// through the asset scheme.
Result<json> resolve_directory(GtkApp& app, const FacilityCall& c) {
  const auto name = text_arg(c, "directory");
  const Folders& f = app.folders();
  const std::pair<std::string_view, const std::filesystem::path*> known[] = {
      {"resource", &f.exe_dir},
      {"appData", &f.app_data},
      {"appLocalData", &f.app_local_data},
      {"appLog", &f.app_log},
  };
  for (auto& [key, folder] : known)
    if (name == key) {
      if (folder->empty()) return fail(fmt::format("the folder {} is unknown", name));
      return json(folder->string());
    }
  return fail(fmt::format("unknown directory {}", name));
}

Result<json> oauth_start(GtkApp& app, const FacilityCall& c) {
  std::vector<std::uint16_t> ports;
  if (const auto given = c.args.find("ports"); given != c.args.end() && !given->is_null())
    ports = given->get<std::vector<std::uint16_t>>();
  if (ports.empty()) ports.push_back(0);
  // Each request address goes to the window that started the listener.
  auto port = app.oauth().start(ports, optional_text(c.args, "response"),
                                [&app, window = c.window](const std::string& url) {
                                  app.emit_to(window, shell_events::kOauthUrl, json(url));
                                });
  if (!port) return fail(port.error());
  return json(*port);
}

Result<json> oauth_cancel(GtkApp& app, const FacilityCall& c) {
  if (auto done = app.oauth().cancel(c.args.at("port").get<std::uint16_t>()); !done)
    return fail(done.error());
  return json();
}

// Both update calls wait on the network: they run on a runtime worker and reply from there.
void updater_check(GtkApp& app, FacilityCall& c) {
  auto updater = app.updater();
  if (!updater) return c.reply(fail(updater.error()));
  app.runtime().post([updater = *updater, reply = std::move(c.reply)] {
    auto found = updater->check();
    if (!found) return reply(fail(found.error()));
    reply(*found ? updater::to_json(**found) : json());
  });
}

// The download's progress goes to the calling window only, before the reply.
void updater_download_and_install(GtkApp& app, FacilityCall& c) {
  auto updater = app.updater();
  if (!updater) return c.reply(fail(updater.error()));
  app.runtime().post([&app, updater = *updater, window = c.window, reply = std::move(c.reply)] {
    auto installed = updater->download_and_install(
        [&](const json& payload) { app.emit_to(window, shell_events::kUpdaterDownload, payload); });
    reply(installed ? Result<json>(json()) : fail(installed.error()));
  });
}

const std::vector<std::string> kAutostartArgs = {"--flag1", "--flag2"};

const std::map<std::string, Handler, std::less<>>& handlers() {
  auto sync = [](SyncHandler h) -> Handler {
    return [h](GtkApp& app, FacilityCall& c) { c.reply(h(app, c)); };
  };
  auto constant = [sync](json value) {
    return sync([value](GtkApp&, const FacilityCall&) -> Result<json> { return value; });
  };
  using enum ArgType;
  const ArgSpec kPath{"path", Text}, kKey{"key", Text};
  static const std::map<std::string, Handler, std::less<>> table = {
      // settings store
      {"plugin:store|load", checked({kPath}, sync(with_store([](Store&, const FacilityCall&) -> Result<json> { return json(); })))},
      {"plugin:store|get", checked({kPath, kKey}, sync(with_store(store_get)))},
      {"plugin:store|has", checked({kPath, kKey}, sync(with_store([](Store& s, const FacilityCall& c) -> Result<json> {
         return json(s.has(text_arg(c, "key")));
       })))},
      {"plugin:store|set", checked({kPath, kKey}, sync(with_store(store_set)))},
      {"plugin:store|delete", checked({kPath, kKey}, sync(with_store(store_delete)))},
      {"plugin:store|clear", checked({kPath}, sync(with_store([](Store& s, const FacilityCall&) -> Result<json> {
         s.clear();
         return json();
       })))},
      {"plugin:store|reset", checked({kPath}, sync(with_store([](Store& s, const FacilityCall&) -> Result<json> {
         s.clear();
         return json();
       })))},
      {"plugin:store|save", checked({kPath}, sync(with_store([](Store& s, const FacilityCall&) -> Result<json> {
         if (auto saved = s.save(); !saved) return fail(saved.error());
         return json();
       })))},
      {"plugin:store|keys", checked({kPath}, sync(with_store(store_list)))},
      {"plugin:store|values", checked({kPath}, sync(with_store(store_list)))},
      {"plugin:store|entries", checked({kPath}, sync(with_store(store_list)))},
      {"plugin:store|length", checked({kPath}, sync(with_store([](Store& s, const FacilityCall&) -> Result<json> {
         return json(s.entries().size());
       })))},
      // windows
      {"plugin:window|show", sync(on_window([](GtkWindow* w) {
         gtk_widget_show_all(GTK_WIDGET(w));
         gtk_window_present(w);
       }))},
      {"plugin:window|hide", sync(on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }))},
      {"plugin:window|minimize", sync(on_window(gtk_window_iconify))},
      // A window of fixed size (the main window) is still maximised by its own title bar: window
      // managers refuse to maximise a window that may not be resized, so it may be while maximised.
      {"plugin:window|maximize", sync(on_window([](GtkWindow* w) {
         if (gtk_window_get_resizable(w)) return gtk_window_maximize(w);
         auto* fixed = new FixedSize;
         gtk_window_get_size(w, &fixed->width, &fixed->height);
         g_object_set_data_full(G_OBJECT(w), kFixedSize, fixed,
                                +[](gpointer p) { delete static_cast<FixedSize*>(p); });
         gtk_window_set_resizable(w, TRUE);
         // The new size hints reach the window manager in the layout of the window's next frame;
         // the request to maximise must come after them, or it is refused for a window of fixed
         // size. (An idle callback can run before that frame on a busy machine.) A window not on
         // screen sends its hints and its state together when it is mapped.
         GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w));
         if (!clock || !gtk_widget_get_mapped(GTK_WIDGET(w))) return gtk_window_maximize(w);
         g_signal_connect_data(
             clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frames, gpointer data) {
               gtk_window_maximize(GTK_WINDOW(data));
               g_signal_handlers_disconnect_by_data(frames, data);
             }),
             g_object_ref(w), +[](gpointer data, GClosure*) { g_object_unref(data); },
             GConnectFlags{});
       }))},
      {"plugin:window|unmaximize", sync(on_window([](GtkWindow* w) {
         if (g_object_get_data(G_OBJECT(w), kFixedSize)) {
           // Fixed again once restored; one wait, however often restore is pressed.
           stop_waiting_for_restore(GTK_WIDGET(w));
           g_signal_connect(w, "window-state-event", G_CALLBACK(on_restored_state), nullptr);
           g_signal_connect(w, "configure-event", G_CALLBACK(on_restored_size), nullptr);
         }
         gtk_window_unmaximize(w);
       }))},
      {"plugin:window|set_fullscreen", checked({{"value", Bool, Optional}}, sync([](GtkApp& app, const FacilityCall& c) -> Result<json> {
         auto w = target(app, c);
         if (!w) return fail(w.error());
         const auto value = c.args.find("value");
         if (value != c.args.end() && value->is_boolean() && value->get<bool>()) gtk_window_fullscreen(GTK_WINDOW((*w)->widget()));
         else gtk_window_unfullscreen(GTK_WINDOW((*w)->widget()));
         return json();
       }))},
      {"plugin:window|is_maximized", sync([](GtkApp& app, const FacilityCall& c) -> Result<json> {
         auto w = target(app, c);
         if (!w) return fail(w.error());
         return json(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW((*w)->widget()))));
       })},
      {"plugin:window|close", [](GtkApp& app, FacilityCall& c) {
         // A window already gone counts as closed.
         if (auto w = target(app, c)) gtk_widget_destroy((*w)->widget());
         c.reply(json());
       }},
      {"plugin:window|get_all_windows", sync([](GtkApp& app, const FacilityCall&) -> Result<json> {
         return json(app.labels());
       })},
      {"plugin:window|inner_size", sync(inner_size)},
      {"plugin:window|set_size", checked({{"width", Number}, {"height", Number}}, sync(set_size))},
      {"plugin:window|set_position", checked({{"x", Number}, {"y", Number}}, sync(set_position))},
      {"plugin:window|start_dragging", sync([](GtkApp& app, const FacilityCall& c) -> Result<json> {
         auto w = target(app, c);
         if (!w) return fail(w.error());
         GdkDisplay* display = gdk_display_get_default();
         GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         gtk_window_begin_move_drag(GTK_WINDOW((*w)->widget()), 1, x, y, GDK_CURRENT_TIME);
         return json();
       })},
      {"plugin:window|theme", sync([](GtkApp&, const FacilityCall&) -> Result<json> {
         gboolean dark = FALSE;
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
         return json(dark ? "dark" : "light");
       })},
      {"plugin:window|primary_monitor", sync(primary_monitor)},
      {"plugin:webview|create_webview_window", sync(create_webview_window)},
      {"plugin:webview|set_webview_zoom", checked({{"value", Number}}, sync(set_zoom))},
      {"plugin:webview|clear_all_browsing_data", clear_browsing_data},
      {"plugin:webview|internal_toggle_devtools", sync([](GtkApp& app, const FacilityCall& c) -> Result<json> {
         auto w = target(app, c);
         if (!w) return fail(w.error());
         webkit_web_inspector_show(webkit_web_view_get_inspector((*w)->view()));
         return json();
       })},
      // application and process
      {"plugin:app|version", sync([](GtkApp& app, const FacilityCall&) -> Result<json> {
         return json(app.context().config.version);
       })},
      {"plugin:app|name", sync([](GtkApp& app, const FacilityCall&) -> Result<json> {
         return json(app.context().config.product_name);
       })},
      {"plugin:app|identifier", sync([](GtkApp& app, const FacilityCall&) -> Result<json> {
         return json(app.context().config.identifier);
       })},
      {"plugin:process|exit", checked({{"code", I32, Optional}}, [](GtkApp& app, FacilityCall& c) {
         const auto code = c.args.find("code");
         app.exit(code == c.args.end() || code->is_null() ? 0 : code->get<int>());  // never replies
       })},
      {"plugin:process|restart", [](GtkApp& app, FacilityCall&) { app.restart(); }},
      {"plugin:opener|open_url", checked({{"url", Text}}, sync(open_url))},
      {"plugin:shell|open", checked({{"path", Text}}, sync(open_url))},
      {"plugin:log|log", checked({{"message", Text}, {"location", Text, Optional}}, sync(log_record))},
      // tray
      {"plugin:tray|get_by_id", checked({{"id", Text}}, sync([](GtkApp& app, const FacilityCall& c) -> Result<json> {
         return json(app.tray().exists(text_arg(c, "id")));
       }))},
      {"plugin:tray|new", checked({{"id", Text}, {"tooltip", Text, Optional}}, sync(tray_new))},
      // notifications: the desktop needs no permission
      {"plugin:notification|notify", checked({{"title", Text}, {"body", Text, Optional}}, sync(notify))},
      {"plugin:notification|show", checked({{"title", Text}, {"body", Text, Optional}}, sync(notify))},
      {"plugin:notification|is_permission_granted", constant(true)},
      {"plugin:notification|request_permission", constant("granted")},
      {"plugin:notification|permission_state", constant("granted")},
      // autostart
      {"plugin:autostart|enable", sync([](GtkApp& app, const FacilityCall&) -> Result<json> {
         auto done = enable_autostart(xdg_config_home(), app.folders().exe_dir / "velmora",
                                      kAutostartArgs);
         if (!done) return fail(done.error());
         return json();
       })},
      {"plugin:autostart|disable", sync([](GtkApp&, const FacilityCall&) -> Result<json> {
         if (auto done = disable_autostart(xdg_config_home()); !done) return fail(done.error());
         return json();
       })},
      {"plugin:autostart|is_enabled", sync([](GtkApp&, const FacilityCall&) -> Result<json> {
         return json(autostart_enabled(xdg_config_home()));
       })},
      {"plugin:updater|check", updater_check},
      {"plugin:updater|download_and_install", updater_download_and_install},
      {"plugin:oauth|start", checked({{"ports", U16List, Optional}, {"response", Text, Optional}}, sync(oauth_start))},
      {"plugin:path|resolve_directory", checked({{"directory", Text}}, sync(resolve_directory))},
      {"plugin:oauth|cancel", checked({{"port", U16}}, sync(oauth_cancel))},
      {"plugin:positioner|move_window", checked({{"position", Text}}, sync(move_window))},
      {"plugin:positioner|move_window_constrained", checked({{"position", Text}}, sync(move_window))},
      // events: listening is the page's own business
      {"plugin:event|emit", checked({{"event", Text}}, sync(emit_event))},
      {"plugin:event|emit_to", checked({{"event", Text}}, sync(emit_event_to))},
      {"plugin:event|listen", constant(json())},
      {"plugin:event|unlisten", constant(json())},
  };
  return table;
}

}  // namespace

void run_facility(GtkApp& app, FacilityCall call) {
  const auto& table = handlers();
  auto it = table.find(call.command);
  if (it == table.end()) {
    call.reply(fail(fmt::format("Command {} not found", call.command)));
    return;
  }
  // A copy: the row may have handed its reply on by the time it throws.
  const Reply reply = call.reply;
  run_guarded(call.command, reply, [&] { it->second(app, call); });
}

}  // namespace velmora
