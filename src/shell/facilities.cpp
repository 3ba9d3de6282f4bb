// The facility rows, one block of them per facility, served as the program's commands are.
#include "shell/facilities.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "base/store_keys.h"
#include "shell/app_config.h"
#include "shell/desktop_files.h"
#include "shell/oauth/listener.h"
#include "shell/shell_events.h"
#include "shell/shell_window.h"
#include "shell/tray.h"
#include "shell/updater/updater.h"

namespace velmora {
using nlohmann::json;

namespace {

// A row that answers with its body's result.
using Body = std::function<Result<json>(FacilityCall&)>;
// A row that replies itself: from a callback once its work is done, or never (the program ends).
using ReplyingBody = std::function<void(FacilityCall&, Reply)>;

struct Facility {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  std::variant<Body, ReplyingBody> body;
};
using Facilities = std::vector<Facility>;

using enum ArgType;
using enum Runs;

// A body that always answers `value`.
Body constant(json value) {
  return [value](FacilityCall&) -> Result<json> { return value; };
}

// ---- settings store -----------------------------------------------------------------------------

// What `act` answers for the store a store command names. Every window shares the program's one
// store; no other file is reachable from the pages.
template <class Act>
Result<json> on_store(const FacilityCall& c, Act act) {
  const auto path = c.args.text("path");
  if (path != "store.json") return fail(fmt::format("unknown store {}", path));
  return act(c.app.store());
}

// The store's keys, values or [key, value] entries.
Result<json> store_list(const FacilityCall& c, std::string_view what) {
  return on_store(c, [what](Store& s) {
    const json all = s.entries();
    json out = json::array();
    for (auto& [k, v] : all.items()) {
      if (what == "keys")
        out.push_back(k);
      else if (what == "values")
        out.push_back(v);
      else
        out.push_back(json::array({k, v}));
    }
    return out;
  });
}

// After a write to `key`: GTK's drawing follows the pages' theme.
void written(const FacilityCall& c, std::string_view key) {
  if (key == store_keys::kTheme) follow_stored_theme(c.app, c.shell);
}

Facilities store_rows() {
  const ArgSpec kPath{"path", Text}, kKey{"key", Text};
  const auto clear = [](FacilityCall& c) {
    return on_store(c, [&c](Store& s) {
      s.clear();
      follow_stored_theme(c.app, c.shell);
      return json();
    });
  };
  return {
      {"plugin:store|load",
       Sync,
       {kPath},
       [](FacilityCall& c) { return on_store(c, [](Store&) { return json(); }); }},
      {"plugin:store|get",
       Sync,
       {kPath, kKey},
       [](FacilityCall& c) {
         return on_store(c, [&c](Store& s) {
           const auto value = s.get(c.args.text("key"));
           return json{{"exists", value.has_value()}, {"value", value ? *value : json()}};
         });
       }},
      {"plugin:store|has",
       Sync,
       {kPath, kKey},
       [](FacilityCall& c) {
         return on_store(c, [&c](Store& s) { return json(s.has(c.args.text("key"))); });
       }},
      {"plugin:store|set",
       Sync,
       {kPath, kKey, {"value", Json, Optional}},
       [](FacilityCall& c) {
         return on_store(c, [&c](Store& s) -> Result<json> {
           if (auto stored = s.set(c.args.text("key"), c.args.opt_json("value")); !stored)
             return fail(stored.error());
           written(c, c.args.text("key"));
           return json();
         });
       }},
      {"plugin:store|delete",
       Sync,
       {kPath, kKey},
       [](FacilityCall& c) {
         return on_store(c, [&c](Store& s) {
           const bool removed = s.remove(c.args.text("key"));
           written(c, c.args.text("key"));
           return json(removed);
         });
       }},
      {"plugin:store|clear", Sync, {kPath}, clear},
      {"plugin:store|reset", Sync, {kPath}, clear},
      {"plugin:store|save",
       Sync,
       {kPath},
       [](FacilityCall& c) { return on_store(c, [](Store& s) { return as_reply(s.save()); }); }},
      {"plugin:store|keys", Sync, {kPath}, [](FacilityCall& c) { return store_list(c, "keys"); }},
      {"plugin:store|values",
       Sync,
       {kPath},
       [](FacilityCall& c) { return store_list(c, "values"); }},
      {"plugin:store|entries",
       Sync,
       {kPath},
       [](FacilityCall& c) { return store_list(c, "entries"); }},
      {"plugin:store|length",
       Sync,
       {kPath},
       [](FacilityCall& c) {
         return on_store(c, [](Store& s) { return json(s.entries().size()); });
       }},
  };
}

// ---- windows and web views ----------------------------------------------------------------------

// The window a window command acts on, named by `label`: the caller's own when none is named.
const ArgSpec kLabel{"label", Text, Optional};

Result<std::shared_ptr<ShellWindow>> window_of(const FacilityCall& c) {
  const std::string label = c.args.opt_text("label").value_or(c.window);
  auto w = c.shell.shell_window(label);
  if (!w || !w->is_open()) return fail(fmt::format("window not found: {}", label));
  return w;
}

// What `act` answers for the window a window command names: null when it answers nothing.
template <class Act>
Result<json> on_window(const FacilityCall& c, Act act) {
  auto w = window_of(c);
  if (!w) return fail(w.error());
  using Answer = std::invoke_result_t<Act, ShellWindow&>;
  if constexpr (std::is_void_v<Answer>) {
    std::invoke(act, **w);
    return json();
  } else if constexpr (std::is_same_v<Answer, Result<void>>) {
    return as_reply(std::invoke(act, **w));
  } else {
    return json(std::invoke(act, **w));
  }
}

// A window shows the application's own pages only.
Result<json> create_webview_window(const FacilityCall& c) {
  auto config = window_config_from_json(c.args.object());
  if (!config) return fail(config.error());
  std::string url = config->url;
  if (url.starts_with("app://localhost")) url = url.substr(15);
  if (url.find("://") != std::string::npos || url.starts_with("//"))
    return fail(fmt::format("a window can only show the application's pages, not {}", url));
  config->url = url.empty() ? "/" : url;
  return as_reply(c.shell.create_window(*config));
}

// Each window command checks the window's `label` after its own arguments.
Facilities window_rows() {
  const auto act = [](auto what) { return [what](FacilityCall& c) { return on_window(c, what); }; };
  const ArgSpec kPosition{"position", Text};
  const auto move_to = [](FacilityCall& c) {
    return on_window(c, [&c](ShellWindow& w) { return w.move_to(c.args.text("position")); });
  };
  return {
      {"plugin:window|show", Sync, {kLabel}, act(&ShellWindow::show_now)},
      {"plugin:window|hide", Sync, {kLabel}, act(&ShellWindow::hide_now)},
      {"plugin:window|minimize", Sync, {kLabel}, act(&ShellWindow::minimize_now)},
      {"plugin:window|maximize", Sync, {kLabel}, act(&ShellWindow::maximize)},
      {"plugin:window|unmaximize", Sync, {kLabel}, act(&ShellWindow::unmaximize)},
      {"plugin:window|set_fullscreen",
       Sync,
       {{"value", Bool, Optional}, kLabel},
       [](FacilityCall& c) {
         return on_window(c, [&c](ShellWindow& w) {
           w.set_fullscreen(c.args.has("value") && c.args.json("value").get<bool>());
         });
       }},
      {"plugin:window|is_maximized", Sync, {kLabel}, act(&ShellWindow::is_maximized)},
      {"plugin:window|close",
       Sync,
       {kLabel},
       [](FacilityCall& c) -> Result<json> {
         // A window already gone counts as closed.
         if (auto w = window_of(c)) (*w)->close();
         return json();
       }},
      {"plugin:window|get_all_windows",
       Sync,
       {},
       [](FacilityCall& c) -> Result<json> { return json(c.shell.labels()); }},
      {"plugin:window|inner_size", Sync, {kLabel}, act([](ShellWindow& w) {
         const auto size = w.inner_size();
         return json{{"width", size.width}, {"height", size.height}};
       })},
      {"plugin:window|set_size",
       Sync,
       {{"width", Number}, {"height", Number}, kLabel},
       [](FacilityCall& c) {
         return on_window(c, [&c](ShellWindow& w) {
           return w.set_size(c.args.number("width"), c.args.number("height"));
         });
       }},
      {"plugin:window|set_position",
       Sync,
       {{"x", Number}, {"y", Number}, kLabel},
       [](FacilityCall& c) {
         return on_window(
             c, [&c](ShellWindow& w) { w.set_position(c.args.number("x"), c.args.number("y")); });
       }},
      {"plugin:window|start_dragging", Sync, {kLabel}, act(&ShellWindow::start_dragging)},
      // The desktop's, whatever theme the pages chose.
      {"plugin:window|theme",
       Sync,
       {},
       [](FacilityCall& c) -> Result<json> {
         return json(c.shell.desktop_prefers_dark() ? "dark" : "light");
       }},
      {"plugin:window|primary_monitor",
       Sync,
       {},
       [](FacilityCall&) -> Result<json> {
         const auto m = primary_monitor();
         if (!m) return json();
         return json{{"name", m->name},
                     {"width", m->width},
                     {"height", m->height},
                     {"scaleFactor", m->scale}};
       }},
      // The description is read whole, with its own error text.
      {"plugin:webview|create_webview_window", Sync, {}, create_webview_window},
      {"plugin:webview|set_webview_zoom",
       Sync,
       {{"value", Number}, kLabel},
       [](FacilityCall& c) {
         return on_window(c, [&c](ShellWindow& w) { return w.set_zoom(c.args.number("value")); });
       }},
      {"plugin:webview|clear_all_browsing_data",
       Sync,
       {kLabel},
       ReplyingBody([](FacilityCall& c, Reply reply) {
         auto w = window_of(c);
         if (!w) return reply(fail(w.error()));
         (*w)->clear_browsing_data([reply](Result<void> cleared) { reply(as_reply(cleared)); });
       })},
      {"plugin:webview|internal_toggle_devtools",
       Sync,
       {kLabel},
       act(&ShellWindow::show_inspector)},
      {"plugin:positioner|move_window", Sync, {kPosition, kLabel}, move_to},
      {"plugin:positioner|move_window_constrained", Sync, {kPosition, kLabel}, move_to},
  };
}

// ---- application, process, opener, logging, folders ---------------------------------------------

const std::vector<std::string> kAutostartArgs = {"--flag1", "--flag2"};

Result<json> log_record(const FacilityCall& c) {
  // The level comes as a name, or as a number from 1 (trace) to 5 (error).
  const json l = c.args.has("level") ? c.args.json("level") : json("info");
  if (!l.is_string() && !l.is_number_integer())
    return fail(invalid_argument(c.command, "level", "a level name or number", l));
  const std::string name = l.is_string() ? l.get<std::string>() : l.dump();
  log::Level level = log::Level::Info;
  if (name == "error" || name == "5")
    level = log::Level::Error;
  else if (name == "warn" || name == "4")
    level = log::Level::Warn;
  else if (name == "debug" || name == "trace" || name == "1" || name == "2")
    level = log::Level::Debug;
  log::write(level, "webview:" + c.args.opt_text("location").value_or(""), c.args.text("message"));
  return json();
}

// The program's folders by name, as the pages need them to play its sound and music files
// through the asset scheme.
Result<json> resolve_directory(const FacilityCall& c) {
  const auto name = c.args.text("directory");
  const Folders& f = c.app.folders();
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

Facilities program_rows() {
  const auto open = [](const char* key) {
    return [key](FacilityCall& c) { return as_reply(c.app.open_url(c.args.text(key))); };
  };
  return {
      {"plugin:app|version",
       Sync,
       {},
       [](FacilityCall& c) -> Result<json> { return json(c.shell.config().version); }},
      {"plugin:app|name",
       Sync,
       {},
       [](FacilityCall& c) -> Result<json> { return json(c.shell.config().product_name); }},
      {"plugin:app|identifier",
       Sync,
       {},
       [](FacilityCall& c) -> Result<json> { return json(c.shell.config().identifier); }},
      // Both end the program without a reply.
      {"plugin:process|exit",
       Sync,
       {{"code", I32, Optional}},
       ReplyingBody([](FacilityCall& c, Reply) {
         c.app.exit(c.args.has("code") ? c.args.i32("code") : 0);
       })},
      {"plugin:process|restart", Sync, {}, ReplyingBody([](FacilityCall& c, Reply) {
         c.shell.restart();
       })},
      {"plugin:opener|open_url", Sync, {{"url", Text}}, open("url")},
      {"plugin:shell|open", Sync, {{"path", Text}}, open("path")},
      {"plugin:log|log",
       Sync,
       {{"message", Text}, {"location", Text, Optional}, {"level", Json, Optional}},
       log_record},
      {"plugin:path|resolve_directory", Sync, {{"directory", Text}}, resolve_directory},
      {"plugin:autostart|enable",
       Sync,
       {},
       [](FacilityCall& c) {
         return as_reply(enable_autostart(xdg_config_home(), c.app.folders().exe_dir / "velmora",
                                          kAutostartArgs));
       }},
      {"plugin:autostart|disable",
       Sync,
       {},
       [](FacilityCall&) { return as_reply(disable_autostart(xdg_config_home())); }},
      {"plugin:autostart|is_enabled",
       Sync,
       {},
       [](FacilityCall&) -> Result<json> { return json(autostart_enabled(xdg_config_home())); }},
  };
}

// ---- tray and notifications ---------------------------------------------------------------------

// The tray menu's items: {id, text} or {id, separator: true}.
Result<std::vector<TrayItem>> tray_items(const FacilityCall& c) {
  std::vector<TrayItem> items;
  const json menu = c.args.opt_json("menu");
  if (menu.is_null()) return items;
  const auto refuse = [&] {
    return fail(invalid_argument(c.command, "menu",
                                 "a list of items {id, text} or {id, separator: true}", menu));
  };
  if (!menu.is_array()) return refuse();
  for (const auto& item : menu) {
    if (!item.is_object() ||
        check_args(c.command,
                   {{"id", Text}, {"text", Text, Optional}, {"separator", Bool, Optional}}, item))
      return refuse();
    const Args read(item);
    items.push_back({read.text("id"), read.opt_text("text").value_or(""),
                     item.value("separator", json(false)) == json(true)});
  }
  return items;
}

Facilities tray_rows() {
  const std::vector<ArgSpec> kNote = {{"title", Text}, {"body", Text, Optional}};
  const auto notify = [](FacilityCall& c) {
    return as_reply(c.app.notify(c.args.text("title"), c.args.opt_text("body").value_or("")));
  };
  return {
      {"plugin:tray|get_by_id",
       Sync,
       {{"id", Text}},
       [](FacilityCall& c) -> Result<json> {
         return json(c.shell.tray().exists(c.args.text("id")));
       }},
      {"plugin:tray|new",
       Sync,
       {{"id", Text}, {"tooltip", Text, Optional}, {"menu", Json, Optional}},
       [](FacilityCall& c) -> Result<json> {
         auto items = tray_items(c);
         if (!items) return fail(items.error());
         return as_reply(c.shell.tray().create(
             c.args.text("id"), c.args.opt_text("tooltip").value_or(""), *items, c.window));
       }},
      // The desktop needs no permission.
      {"plugin:notification|notify", Sync, kNote, notify},
      {"plugin:notification|show", Sync, kNote, notify},
      {"plugin:notification|is_permission_granted", Sync, {}, constant(true)},
      {"plugin:notification|request_permission", Sync, {}, constant("granted")},
      {"plugin:notification|permission_state", Sync, {}, constant("granted")},
  };
}

// ---- events, the sign-in listener and updates ---------------------------------------------------

Result<json> emit_event_to(const FacilityCall& c) {
  // The target is a label, or an object naming one as the event facility sends it.
  const json t = c.args.opt_json("target");
  std::string label;
  if (t.is_string())
    label = t;
  else if (t.is_object() && t.value("label", json()).is_string())
    label = t["label"];
  else
    return fail(invalid_argument(c.command, "target", "a label", t));
  // A window that does not exist drops it.
  c.shell.emit_to(label, c.args.text("event"), c.args.opt_json("payload"));
  return json();
}

Result<json> oauth_start(const FacilityCall& c) {
  std::vector<std::uint16_t> ports;
  if (c.args.has("ports")) ports = c.args.json("ports").get<std::vector<std::uint16_t>>();
  if (ports.empty()) ports.push_back(0);
  // Each request's address goes to the window that started the listener.
  auto port = c.shell.oauth().start(ports, c.args.opt_text("response").value_or(""),
                                    [&shell = c.shell, window = c.window](const std::string& url) {
                                      shell.emit_to(window, shell_events::kOauthUrl, json(url));
                                    });
  if (!port) return fail(port.error());
  return json(*port);
}

// Both update calls wait on the network, on a runtime worker.
Result<json> updater_check(const FacilityCall& c) {
  auto updater = c.shell.updater();
  if (!updater) return fail(updater.error());
  auto found = (*updater)->check();
  if (!found) return fail(found.error());
  return *found ? updater::to_json(**found) : json();
}

// The download's progress goes to the calling window only, before the reply.
Result<json> updater_download_and_install(const FacilityCall& c) {
  auto updater = c.shell.updater();
  if (!updater) return fail(updater.error());
  return as_reply((*updater)->download_and_install([&c](const json& progress) {
    c.shell.emit_to(c.window, shell_events::kUpdaterDownload, progress);
  }));
}

Facilities event_rows() {
  const ArgSpec kEvent{"event", Text}, kPayload{"payload", Json, Optional};
  return {
      {"plugin:event|emit",
       Sync,
       {kEvent, kPayload},
       [](FacilityCall& c) -> Result<json> {
         c.app.emit(c.args.text("event"), c.args.opt_json("payload"));
         return json();
       }},
      {"plugin:event|emit_to", Sync, {kEvent, {"target", Json, Optional}, kPayload}, emit_event_to},
      // Listening is the page's own business.
      {"plugin:event|listen", Sync, {}, constant(json())},
      {"plugin:event|unlisten", Sync, {}, constant(json())},
      {"plugin:oauth|start",
       Sync,
       {{"ports", U16List, Optional}, {"response", Text, Optional}},
       oauth_start},
      {"plugin:oauth|cancel",
       Sync,
       {{"port", U16}},
       [](FacilityCall& c) { return as_reply(c.shell.oauth().cancel(c.args.u16("port"))); }},
      {"plugin:updater|check", Async, {}, updater_check},
      {"plugin:updater|download_and_install", Async, {}, updater_download_and_install},
  };
}

const Facilities& facilities() {
  static const Facilities table = [] {
    Facilities all;
    for (auto rows : {store_rows, window_rows, program_rows, tray_rows, event_rows})
      for (auto& row : rows()) all.push_back(std::move(row));
    return all;
  }();
  return table;
}

}  // namespace

void follow_stored_theme(App& app, Shell& shell) {
  const auto theme = app.store().get(store_keys::kTheme);
  shell.draw_dark(theme && *theme == "dark");
}

void run_facility(App& app, Shell& shell, std::string_view command, const json& args,
                  const std::string& window, Reply reply) {
  const auto& table = facilities();
  const auto row = std::find_if(table.begin(), table.end(),
                                [command](const Facility& f) { return f.name == command; });
  if (row == table.end()) return reply(fail(fmt::format("Command {} not found", command)));
  serve_row(app, row->name, row->runs, row->args, args, std::move(reply),
            [&app, &shell, &row = *row, window](const json& owned, const Reply& answer) {
              FacilityCall call{app, shell, row.name, Args(owned), window};
              if (const auto* body = std::get_if<Body>(&row.body))
                answer((*body)(call));
              else
                std::get<ReplyingBody>(row.body)(call, answer);
            });
}

}  // namespace velmora
