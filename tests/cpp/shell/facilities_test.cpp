// The facility rows as the pages reach them, on a shell without a display: every argument is
// checked before a row's body runs, one guard answers for a row that throws, and the rows that
// need no window answer as the bridge's notes say.
#include "shell/facilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

#include "fake_app.h"
#include "shell/app_config.h"
#include "shell/oauth/listener.h"
#include "shell/shell_window.h"
#include "shell/tray.h"

namespace velmora {
namespace {
using nlohmann::json;
using testing::FakeApp;
using testing::TempDir;

struct SentTo {
  std::string label;
  std::string event;
  json payload;
};

// A shell without windows that records what the rows ask of it.
class FakeShell : public Shell {
 public:
  explicit FakeShell(App& app) : tray_(app, [](const std::string&, const std::string&) {}) {
    config_.product_name = "Velmora";
    config_.version = "1.3.8";
    config_.identifier = "com.velmora.app";
  }

  const AppConfig& config() const override { return config_; }
  std::shared_ptr<ShellWindow> shell_window(std::string_view) override { return nullptr; }
  std::vector<std::string> labels() override {
    if (broken) throw std::runtime_error("the windows are broken");
    return {"main", "mini"};
  }
  Result<void> create_window(const WindowConfig& config) override {
    created.push_back(config);
    return {};
  }
  void emit_to(std::string_view label, std::string_view event, const json& payload) override {
    sent.push_back({std::string(label), std::string(event), payload});
  }
  void restart() override { restarted = true; }
  Tray& tray() override { return tray_; }
  oauth::Listeners& oauth() override { return oauth_; }
  Result<updater::Updater*> updater() override {
    if (broken) throw std::runtime_error("the feed is broken");
    return fail("this build has no updater");
  }
  void draw_dark(bool dark) override { drawn_dark.push_back(dark); }
  bool desktop_prefers_dark() const override { return desktop_dark; }

  bool broken = false;
  bool desktop_dark = false;
  std::vector<bool> drawn_dark;  // each choice of GTK's theme variant, in order
  bool restarted = false;
  std::vector<WindowConfig> created;
  std::vector<SentTo> sent;

 private:
  AppConfig config_;
  Tray tray_;
  oauth::Listeners oauth_;
};

class Facilities : public ::testing::Test {
 protected:
  Facilities() : app(dir.path()), shell(app) {}

  // The reply of a call from the window "main", or none when the row has not replied within
  // `wait` (the rows that run on a worker reply from there).
  std::optional<Result<json>> call(const std::string& command, const json& args,
                                   std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto future = promise->get_future();
    run_facility(app, shell, command, args, "main",
                 [promise](Result<json> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  std::string error_of(const std::string& command, const json& args) {
    auto reply = call(command, args);
    if (!reply) return "(no reply)";
    return reply->ok() ? "(accepted: " + reply->value().dump() + ")" : reply->error();
  }

  TempDir dir;
  FakeApp app;
  FakeShell shell;
};

// Each refusal is the checker's, and nothing of the row ran: the shell has no window, so a body
// that ran would have answered "window not found" instead, or left its mark on the store, the
// events, the notifications or the program's end.
TEST_F(Facilities, RefuseArgumentsThatDoNotFitBeforeTheBodyRuns) {
  EXPECT_TRUE(app.store().set("kept", 1));
  const struct Case {
    const char* command;
    json args;
    const char* refusal;
  } cases[] = {
      {"plugin:store|set",
       {{"path", "store.json"}, {"key", 5}, {"value", 2}},
       "invalid argument `key` for command `plugin:store|set`: expected a text, got 5"},
      {"plugin:store|delete",
       {{"path", "store.json"}},
       "invalid argument `key` for command `plugin:store|delete`: a text is required, got "
       "nothing"},
      {"plugin:store|clear",
       {{"path", nullptr}},
       "invalid argument `path` for command `plugin:store|clear`: a text is required, got null"},
      {"plugin:window|show",
       {{"label", 5}},
       "invalid argument `label` for command `plugin:window|show`: expected a text, got 5"},
      {"plugin:window|close",
       {{"label", true}},
       "invalid argument `label` for command `plugin:window|close`: expected a text, got true"},
      {"plugin:window|set_size",
       {{"width", "wide"}, {"height", 10}},
       "invalid argument `width` for command `plugin:window|set_size`: expected a number, got "
       "\"wide\""},
      {"plugin:window|set_fullscreen",
       {{"value", "yes"}, {"label", 5}},
       "invalid argument `value` for command `plugin:window|set_fullscreen`: expected true or "
       "false, got \"yes\""},
      {"plugin:webview|set_webview_zoom",
       {{"value", 2}, {"label", 7}},
       "invalid argument `label` for command `plugin:webview|set_webview_zoom`: expected a text, "
       "got 7"},
      {"plugin:positioner|move_window",
       {{"position", 1}},
       "invalid argument `position` for command `plugin:positioner|move_window`: expected a text, "
       "got 1"},
      {"plugin:process|exit",
       {{"code", 1.5}},
       "invalid argument `code` for command `plugin:process|exit`: expected a signed 32-bit "
       "integer, got 1.5"},
      {"plugin:notification|notify",
       {{"title", "Hi"}, {"body", {{"text", "x"}}}},
       "invalid argument `body` for command `plugin:notification|notify`: expected a text, got "
       "{\"text\":\"x\"}"},
      {"plugin:event|emit",
       {{"event", 5}},
       "invalid argument `event` for command `plugin:event|emit`: expected a text, got 5"},
      {"plugin:event|emit_to",
       {{"event", "e"}, {"target", 5}},
       "invalid argument `target` for command `plugin:event|emit_to`: expected a label, got 5"},
      {"plugin:event|emit_to",
       {{"event", "e"}},
       "invalid argument `target` for command `plugin:event|emit_to`: expected a label, got "
       "null"},
      {"plugin:oauth|cancel",
       {{"port", 70000}},
       "invalid argument `port` for command `plugin:oauth|cancel`: expected an unsigned 16-bit "
       "integer, got 70000"},
      {"plugin:tray|new",
       {{"id", "t"}, {"menu", {{{"id", 7}}}}},
       "invalid argument `menu` for command `plugin:tray|new`: expected a list of items {id, "
       "text} or {id, separator: true}, got [{\"id\":7}]"},
      {"plugin:log|log",
       {{"message", "m"}, {"level", json::object()}},
       "invalid argument `level` for command `plugin:log|log`: expected a level name or number, "
       "got {}"},
      {"plugin:path|resolve_directory",
       {{"directory", json::array()}},
       "invalid argument `directory` for command `plugin:path|resolve_directory`: expected a "
       "text, got []"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.command, c.args), c.refusal) << c.command << " " << c.args.dump();

  EXPECT_EQ(app.store().entries(), json({{"kept", 1}}));
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(shell.sent.empty());
  EXPECT_TRUE(shell.drawn_dark.empty());
  EXPECT_TRUE(app.notifications().empty());
  EXPECT_FALSE(app.exit_code());
}

TEST_F(Facilities, RefuseANameTheyDoNotHave) {
  EXPECT_EQ(error_of("plugin:window|set_focus_now", json::object()),
            "Command plugin:window|set_focus_now not found");
  EXPECT_EQ(error_of("plugin:Store|get", {{"path", "store.json"}, {"key", "k"}}),
            "Command plugin:Store|get not found");
}

// A row that throws, on the UI thread or on a worker, is answered by the guard and the next
// request is served.
TEST_F(Facilities, AnswerForARowThatThrows) {
  shell.broken = true;
  EXPECT_EQ(error_of("plugin:window|get_all_windows", json::object()),
            "Command plugin:window|get_all_windows failed unexpectedly: the windows are broken");
  EXPECT_EQ(error_of("plugin:updater|check", json::object()),
            "Command plugin:updater|check failed unexpectedly: the feed is broken");
  shell.broken = false;
  EXPECT_EQ(call("plugin:window|get_all_windows", json::object())->value(), json({"main", "mini"}));
  EXPECT_EQ(error_of("plugin:updater|download_and_install", json::object()),
            "this build has no updater");
}

TEST_F(Facilities, KeepTheSharedStore) {
  const json file = {{"path", "store.json"}};
  auto with = [&](json extra) {
    json args = file;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("plugin:store|set", with({{"key", "a"}, {"value", 1}}))->value(), json());
  EXPECT_EQ(call("plugin:store|set", with({{"key", "b"}}))->value(), json());
  EXPECT_EQ(app.store().entries(), json({{"a", 1}, {"b", nullptr}}));
  EXPECT_EQ(call("plugin:store|get", with({{"key", "b"}}))->value(),
            json({{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(call("plugin:store|get", with({{"key", "c"}}))->value(),
            json({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(call("plugin:store|has", with({{"key", "a"}}))->value(), json(true));
  EXPECT_EQ(call("plugin:store|keys", file)->value(), json({"a", "b"}));
  EXPECT_EQ(call("plugin:store|values", file)->value(), json({1, nullptr}));
  EXPECT_EQ(call("plugin:store|entries", file)->value(),
            json::array({json::array({"a", 1}), json::array({"b", nullptr})}));
  EXPECT_EQ(call("plugin:store|length", file)->value(), json(2));
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "a"}}))->value(), json(true));
  EXPECT_EQ(call("plugin:store|delete", with({{"key", "a"}}))->value(), json(false));
  EXPECT_EQ(call("plugin:store|save", file)->value(), json());
  EXPECT_EQ(json::parse(testing::read_file(app.store().path())), json({{"b", nullptr}}));
  // What the next start could not read back is refused with the store's own text, the old value
  // kept.
  EXPECT_EQ(
      error_of("plugin:store|set", with({{"key", "b"}, {"value", std::string(16 << 20, 'x')}})),
      "cannot store b: the store would be larger than 16 MiB");
  EXPECT_EQ(app.store().entries(), json({{"b", nullptr}}));
  EXPECT_EQ(call("plugin:store|clear", file)->value(), json());
  EXPECT_EQ(app.store().entries(), json::object());
  // No other file is reachable from the pages.
  EXPECT_EQ(error_of("plugin:store|get", {{"path", "../secrets.json"}, {"key", "a"}}),
            "unknown store ../secrets.json");
}

// What GTK draws for the pages (a select's open list) is dark exactly when the pages are: from the
// stored theme at start, and again whenever a page writes it; other keys leave it alone, and the
// pages asking for the window's theme still learn the desktop's.
TEST_F(Facilities, DrawInTheStoredTheme) {
  follow_stored_theme(app, shell);
  EXPECT_TRUE(app.store().set("theme", "dark"));
  follow_stored_theme(app, shell);
  EXPECT_EQ(shell.drawn_dark, std::vector<bool>({false, true}));

  const json file = {{"path", "store.json"}};
  const auto set = [&](const json& value) {
    return call("plugin:store|set", {{"path", "store.json"}, {"key", "theme"}, {"value", value}});
  };
  const struct Step {
    std::function<void()> act;
    std::optional<bool> dark;  // none: GTK's choice stays as it was
  } steps[] = {
      {[&] { set("light"); }, false},
      {[&] { set("dark"); }, true},
      {[&] {
         call("plugin:store|set", {{"path", "store.json"}, {"key", "fresh"}, {"value", 0}});
       },
       std::nullopt},
      {[&] { set("Dark"); }, false},
      {[&] {
         set(json::object({{"dark", true}}));
       },
       false},
      {[&] { set("dark"); }, true},
      {[&] {
         call("plugin:store|delete", {{"path", "store.json"}, {"key", "theme"}});
       },
       false},
      {[&] { set("dark"); }, true},
      {[&] { call("plugin:store|clear", file); }, false},
      {[&] { set("dark"); }, true},
      {[&] { call("plugin:store|reset", file); }, false},
      // Another store's theme is refused and changes nothing.
      {[&] {
         call("plugin:store|set", {{"path", "x.json"}, {"key", "theme"}, {"value", "dark"}});
       },
       std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    shell.drawn_dark.clear();
    steps[i].act();
    if (steps[i].dark)
      EXPECT_EQ(shell.drawn_dark, std::vector<bool>({*steps[i].dark}));
    else
      EXPECT_TRUE(shell.drawn_dark.empty());
  }

  set("dark");
  EXPECT_EQ(call("plugin:window|theme", json::object())->value(), json("light"));
  shell.desktop_dark = true;
  set("light");
  EXPECT_EQ(call("plugin:window|theme", json::object())->value(), json("dark"));
}

TEST_F(Facilities, WindowCommandsNameAWindowThatIsThere) {
  EXPECT_EQ(error_of("plugin:window|maximize", json::object()), "window not found: main");
  EXPECT_EQ(error_of("plugin:window|set_size", {{"label", "mini"}, {"width", 10}, {"height", 10}}),
            "window not found: mini");
  // A window already gone counts as closed.
  EXPECT_EQ(call("plugin:window|close", {{"label", "mini"}})->value(), json());
  EXPECT_EQ(error_of("plugin:webview|clear_all_browsing_data", json::object()),
            "window not found: main");
}

TEST_F(Facilities, OpenOnlyTheApplicationsOwnPagesInANewWindow) {
  struct Case {
    std::string url;
    std::string shown;  // empty: refused
  } cases[] = {
      {"app://localhost/mini/3", "/mini/3"},
      {"/mini/3", "/mini/3"},
      {"", "/"},
      {"https://example.com/", ""},
      {"HTTP://example.com/", ""},
      // Scheme-relative: the page's own scheme on another host.
      {"//example.com/x", ""},
      {"app://localhost//example.com/x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    shell.created.clear();
    const json args = {{"label", "mini"}, {"url", c.url}, {"width", 300}};
    if (c.shown.empty()) {
      const std::string path = c.url.starts_with("app://localhost") ? c.url.substr(15) : c.url;
      EXPECT_EQ(error_of("plugin:webview|create_webview_window", args),
                "a window can only show the application's pages, not " + path);
      EXPECT_TRUE(shell.created.empty());
    } else {
      EXPECT_EQ(call("plugin:webview|create_webview_window", args)->value(), json());
      ASSERT_EQ(shell.created.size(), 1u);
      EXPECT_EQ(shell.created[0].url, c.shown);
      EXPECT_EQ(shell.created[0].width, 300);
    }
  }
}

TEST_F(Facilities, SendEventsToEveryWindowOrToOne) {
  EXPECT_EQ(call("plugin:event|emit", {{"event", "e"}, {"payload", {{"n", 1}}}})->value(), json());
  EXPECT_EQ(call("plugin:event|emit_to", {{"event", "f"}, {"target", "mini"}})->value(), json());
  EXPECT_EQ(
      call("plugin:event|emit_to", {{"event", "g"},
                                    {"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                                    {"payload", 2}})
          ->value(),
      json());
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "e");
  EXPECT_EQ(app.events()[0].payload, json({{"n", 1}}));
  ASSERT_EQ(shell.sent.size(), 2u);
  EXPECT_EQ(shell.sent[0].label, "mini");
  EXPECT_EQ(shell.sent[0].payload, json());
  EXPECT_EQ(shell.sent[1].label, "main");
  EXPECT_EQ(shell.sent[1].event, "g");
}

// Both end the program without answering the page.
TEST_F(Facilities, EndTheProgramWithoutAReply) {
  const auto no_wait = std::chrono::milliseconds(0);
  EXPECT_FALSE(call("plugin:process|exit", {{"code", 3}}, no_wait));
  EXPECT_EQ(app.exit_code(), 3);
  EXPECT_FALSE(call("plugin:process|restart", json::object(), no_wait));
  EXPECT_TRUE(shell.restarted);
}

TEST_F(Facilities, TellTheProgramsNameVersionAndFolders) {
  EXPECT_EQ(call("plugin:app|version", json::object())->value(), json("1.3.8"));
  EXPECT_EQ(call("plugin:app|name", json::object())->value(), json("Velmora"));
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appLog"}})->value(),
            json(app.folders().app_log.string()));
  EXPECT_EQ(error_of("plugin:path|resolve_directory", {{"directory", "home"}}),
            "unknown directory home");
  EXPECT_EQ(call("plugin:notification|request_permission", json::object())->value(),
            json("granted"));
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "main-tray"}})->value(), json(false));
}

}  // namespace
}  // namespace velmora
