#include "blocker/proxy_switch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"
#include "blocker/commands.h"
#include "blocker/mitm_proxy.h"
#include "blocker/pac_server.h"
#include "cert_fixtures.h"
#include "command_bodies.h"
#include "descriptors.h"
#include "fake_app.h"
#include "log_capture.h"
#include "other_account.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

const std::string kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary home, and the real registry stand-in beside a fake executable. GNOME's settings
// are out of reach (no schema, no session bus, in-memory back-end), so the stand-in keeps the
// value in its state file below the temporary home.
class ProxySwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.point_home_here();
    ::setenv("XDG_DATA_DIRS", (dir.path() / "share").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::copy_file(fs::path(VELMORA_TOOLS_DIR) / "reg", reg());
    // Our PAC server holds its usual port and the intercepting proxy listens, unless a test says
    // otherwise: the setting may name the port.
    proxy.pac_server_holds(app, 50001);
    proxy.intercepting_proxy_is(app, InterceptingProxy::kListening);
  }
  void TearDown() override {
    switch_proxy_off_at_exit(proxy, app.folders());
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }

  // Points the registry stand-in at GNOME's proxy settings, kept in a key file below the
  // temporary home; answers that file, or nothing where GNOME's proxy schema is not installed.
  std::optional<fs::path> gnome_settings() const {
    if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"))
      return std::nullopt;
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    return dir.path() / "home/.config/glib-2.0/settings/keyfile";
  }

  fs::path reg() const { return app.folders().exe_dir / "reg"; }
  fs::path state_file() const { return dir.path() / "home/.config/com.velmora.app/AutoConfigURL"; }
  std::vector<bool> status_events() const {
    std::vector<bool> out;
    for (auto& e : app.events_named("proxy_status_changed")) out.push_back(e.payload.get<bool>());
    return out;
  }
  // Replaces the tool by a script that records its arguments, one a line, and then runs `body`.
  void fake_reg(const std::string& body) {
    fs::remove(reg());
    write_file(reg(), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls_file().string() + "'\n" +
                          body + "\n");
    fs::permissions(reg(), fs::perms::owner_all);
  }
  fs::path calls_file() const { return dir.path() / "calls"; }

  TempDir dir;
  FakeApp app{dir.path()};
  ProxySwitch proxy;
};

TEST_F(ProxySwitchTest, EnableCheckAndDisableThroughTheRealTool) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const auto value = read_file(state_file());
  const std::string prefix = "http://127.0.0.1:50001/proxy.pac?v=";
  ASSERT_TRUE(value.starts_with(prefix)) << value;
  const auto seconds = std::stoll(value.substr(prefix.size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);

  EXPECT_TRUE(check_proxy_status(app));
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_FALSE(check_proxy_status(app));
  // Removing a value that is not there is no error either.
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_EQ(status_events(), (std::vector<bool>{true, true, false, false, false}));
}

TEST_F(ProxySwitchTest, OnlyPort50001CountsAsOn) {
  struct Case {
    std::uint16_t port;
    bool on;
  };
  for (auto c : std::vector<Case>{{50002, false}, {0, false}, {50001, true}, {5000, false}}) {
    SCOPED_TRACE(c.port);
    proxy.pac_server_holds(app, c.port);
    app.clear_events();
    ASSERT_TRUE(enable_proxy(app, proxy, c.port).ok());  // overwrites the last one without a prompt
    EXPECT_TRUE(read_file(state_file())
                    .starts_with("http://127.0.0.1:" + std::to_string(c.port) + "/proxy.pac?v="));
    EXPECT_EQ(check_proxy_status(app), c.on);
    EXPECT_EQ(status_events(), (std::vector<bool>{true, c.on}));
  }
  // Only an address of ours counts, whole: one of the user's own that only begins like it, or
  // holds it somewhere, does not.
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:50001/proxy.pac?v=1700000000", true},
           {"http://127.0.0.1:50001/proxy.pac", false},
           {"http://127.0.0.1:50001/proxy.pac?v=1700000000&x", false},
           {"http://127.0.0.1:500010/proxy.pac?v=1", false},
           {"proxy http://127.0.0.1:50001/other.pac", false},
           {"http://127.0.0.1:8080/proxy.pac?v=2", false}}) {
    write_file(state_file(), value);
    EXPECT_EQ(check_proxy_status(app), on) << value;
  }
}

TEST_F(ProxySwitchTest, RunsTheToolWithExactlyTheseArguments) {
  fake_reg("exit 0");
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  (void)check_proxy_status(app);
  std::istringstream lines(read_file(calls_file()));
  std::vector<std::string> args;
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 7u + 5u + 4u);
  EXPECT_EQ(kKey.size(), 64u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"add", kKey, "/v", "AutoConfigURL", "/d"}));
  EXPECT_TRUE(args[5].starts_with("http://127.0.0.1:50001/proxy.pac?v="));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()),
            (std::vector<std::string>{"/f", "delete", kKey, "/v", "AutoConfigURL", "/f", "query",
                                      kKey, "/v", "AutoConfigURL"}));
}

// Replies and events when the tool is missing, fails, hangs or answers odd bytes.
TEST_F(ProxySwitchTest, ToolFailuresTable) {
  using Error = std::optional<std::string>;  // none: success
  struct Case {
    std::string name;
    std::string tool;  // script body; empty: no tool at all
    Error enable_error;
    Error disable_error;
    bool on;
    // Only the hanging tool is meant to meet its limit; the others get the usual one, so that a
    // slow start on a busy machine is not taken for a hang.
    std::chrono::milliseconds limit = kRegToolLimit;
  };
  const Error ok;
  const std::vector<Case> cases = {
      {"missing tool", "", "Failed to run reg add: No such file or directory",
       "Failed to remove AutoConfigURL", false},
      {"refused", "printf 'ERROR: Access is denied.\\r\\n' >&2; exit 1",
       "ERROR: Access is denied.\r\n", ok, false},
      {"failure with invalid bytes", "printf 'bad \\377\\376 end\\n' >&2; exit 5",
       "bad \uFFFD\uFFFD end\n", ok, false},
      {"failure without text", "exit 1", "", ok, false},
      {"our address on stdout with invalid bytes",
       "printf '\\377 AutoConfigURL REG_SZ http://127.0.0.1:50001/proxy.pac?v=1\\n'", ok, ok, true},
      {"our address only on stderr",
       "printf 'AutoConfigURL REG_SZ http://127.0.0.1:50001/proxy.pac?v=1\\n' >&2", ok, ok, false},
      {"our address but failing",
       "printf 'AutoConfigURL REG_SZ http://127.0.0.1:50001/proxy.pac?v=1\\n'; exit 1", "", ok,
       false},
      {"hangs", "exec sleep 30", "Failed to run reg add: timed out after 300 ms",
       "Failed to remove AutoConfigURL", false, 300ms},
  };
  auto error_of = [](const Result<void>& r) { return r.ok() ? Error() : Error(r.error()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tool.empty()) {
      fs::remove(reg());
    } else {
      fake_reg(c.tool);
    }
    app.clear_events();
    auto enabled = enable_proxy(app, proxy, 50001, c.limit);
    EXPECT_EQ(error_of(enabled), c.enable_error);
    EXPECT_EQ(status_events(), enabled.ok() ? std::vector<bool>{true} : std::vector<bool>{});

    app.clear_events();
    auto disabled = disable_proxy(app, proxy, c.limit);
    EXPECT_EQ(error_of(disabled), c.disable_error);
    EXPECT_EQ(status_events(), disabled.ok() ? std::vector<bool>{false} : std::vector<bool>{});

    app.clear_events();
    EXPECT_EQ(check_proxy_status(app, c.limit), c.on);
    EXPECT_EQ(status_events(), std::vector<bool>{c.on});
  }
}

TEST_F(ProxySwitchTest, ExitHookRemovesOnlyWhatThisProcessSet) {
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  switch_proxy_off_at_exit(proxy, app.folders());
  EXPECT_FALSE(fs::exists(state_file()));

  // Set by someone else, or already removed by the program: left alone.
  write_file(state_file(), "http://127.0.0.1:50001/proxy.pac?v=1");
  switch_proxy_off_at_exit(proxy, app.folders());
  EXPECT_TRUE(fs::exists(state_file()));
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  write_file(state_file(), "http://127.0.0.1:50001/proxy.pac?v=2");
  switch_proxy_off_at_exit(proxy, app.folders());
  EXPECT_TRUE(fs::exists(state_file()));
}

TEST_F(ProxySwitchTest, CommandsReplyNullBooleanOrTheErrorText) {
  BlockerState blocker;
  blocker.proxy.pac_server_holds(app, 50001);
  blocker.proxy.intercepting_proxy_is(app, InterceptingProxy::kListening);
  const auto registry = testing::bodies_of(blocker_commands(blocker));
  auto call = [&](const std::string& name, nlohmann::json args) {
    CommandCall c{app, Args(args), "main"};
    return registry.at(name)(c);
  };
  auto none = nlohmann::json::object();
  EXPECT_EQ(call("enable_proxy", {{"port", 50001}}).value(), nullptr);
  EXPECT_EQ(call("check_proxy_status", none).value(), true);
  EXPECT_EQ(call("disable_proxy", none).value(), nullptr);
  EXPECT_EQ(call("check_proxy_status", none).value(), false);
  fs::remove(reg());
  EXPECT_EQ(call("enable_proxy", {{"port", 50001}}).error(),
            "Failed to run reg add: No such file or directory");
}

// The stand-in's own answers: the registry tool's texts and exit codes.
TEST_F(ProxySwitchTest, RegistryStandInAnswersLikeTheRegistryTool) {
  const std::string done = "The operation completed successfully.\n";
  const std::string missing =
      "ERROR: The system was unable to find the specified registry key or value.\n";
  const std::string syntax_add = "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string query_out =
      "\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\n"
      "    AutoConfigURL    REG_SZ    http://x/a b\n\n";
  const std::vector<Case> cases = {
      {{"query", kKey, "/v", "AutoConfigURL"}, 1, "", missing},
      {{"delete", kKey, "/v", "AutoConfigURL", "/f"}, 1, "", missing},
      {{"add", kKey, "/v", "AutoConfigURL", "/d", "http://x/a b", "/f"}, 0, done, ""},
      {{"query", kKey, "/v", "AutoConfigURL"}, 0, query_out, ""},
      {{"QUERY",
        "hkey_current_user\\software\\microsoft\\windows\\currentversion\\internet "
        "settings",
        "/V", "autoconfigurl"},
       0,
       query_out,
       ""},
      // Without /f an existing value is only replaced or removed when the user agrees.
      {{"add", kKey, "/v", "AutoConfigURL", "/d", "other"},
       1,
       "Value AutoConfigURL exists, overwrite(Yes/No)? The operation was cancelled by the user.\n",
       ""},
      {{"delete", kKey, "/v", "AutoConfigURL"},
       1,
       "Delete the registry value AutoConfigURL (Yes/No)? The operation was cancelled by the "
       "user.\n",
       ""},
      {{"query", kKey, "/v", "AutoConfigURL"}, 0, query_out, ""},
      {{"add", kKey, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d", "http://y/", "/f"}, 0, done, ""},
      {{"delete", kKey, "/v", "AutoConfigURL", "/f"}, 0, done, ""},
      {{"query", kKey, "/v", "AutoConfigURL"}, 1, "", missing},
      {{"add", kKey, "/v", "AutoConfigURL", "/d"}, 1, "", syntax_add},
      {{"add", kKey, "/v", "AutoConfigURL", "/f"}, 1, "", syntax_add},
      {{"add", kKey, "/v", "AutoConfigURL", "/t", "REG_DWORD", "/d", "1", "/f"}, 1, "", syntax_add},
      {{"add", kKey, "/v", "AutoConfigURL", "/d", "a", "/x"}, 1, "", syntax_add},
      {{"add", kKey}, 1, "", syntax_add},
      {{"query", kKey, "/v", "AutoConfigURL", "/f"},
       1,
       "",
       "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{}, 1, "", "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
      {{"copy", kKey}, 1, "", "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
      {{"add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v",
        "AutoConfigURL", "/d", "x", "/f"},
       1,
       "",
       "ERROR: Access is denied.\n"},
      {{"query", kKey, "/v", "ProxyServer"}, 1, "", missing},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto ran = run_tool(SpawnOptions{reg(), c.args}, "", 10s);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->status.code, c.code);
    EXPECT_EQ(ran->out, c.out);
    EXPECT_EQ(ran->err, c.err);
  }
  // The user agrees to the prompt.
  auto agreed =
      run_tool(SpawnOptions{reg(), {"add", kKey, "/v", "AutoConfigURL", "/d", "z"}}, "", 10s);
  ASSERT_TRUE(agreed.ok());
  EXPECT_EQ(agreed->status.code, 0);
  agreed = run_tool(SpawnOptions{reg(), {"add", kKey, "/v", "AutoConfigURL", "/d", "new"}}, "yes\n",
                    10s);
  ASSERT_TRUE(agreed.ok());
  EXPECT_EQ(agreed->status.code, 0);
  EXPECT_EQ(read_file(state_file()), "new");
}

// Where GNOME's proxy schema is installed and its settings can be kept (here in a key file below
// the temporary home), the value is GNOME's automatic proxy configuration.
TEST_F(ProxySwitchTest, GnomeSettingsBackEnd) {
  const auto gnome = gnome_settings();
  if (!gnome) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  const auto keyfile = *gnome;

  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  auto settings = read_file(keyfile);
  EXPECT_NE(settings.find("mode='auto'"), std::string::npos) << settings;
  EXPECT_NE(settings.find("autoconfig-url='http://127.0.0.1:50001/proxy.pac?v="), std::string::npos)
      << settings;
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(check_proxy_status(app));

  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  settings = read_file(keyfile);
  EXPECT_NE(settings.find("mode='none'"), std::string::npos) << settings;
  EXPECT_FALSE(check_proxy_status(app));
}

// A user on a proxy of their own gets it back when blocking ends, also when the program ended
// without switching off (what was found stays on disk until it is restored); a configuration
// address of the user's own is never removed.
TEST_F(ProxySwitchTest, GnomeSettingsOfTheUsersOwnAreRestored) {
  const auto gnome = gnome_settings();
  if (!gnome) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  const auto keyfile = *gnome;
  const auto found = dir.path() / "home/.config/com.velmora.app/proxy-before-blocking";
  const auto setting = [&](const std::string& key) {
    const auto text = read_file(keyfile);
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::string("(default)");
    return text.substr(at + key.size() + 2, text.find('\n', at + 1) - at - key.size() - 2);
  };
  struct Case {
    std::string name, mode, url;
  };
  for (const Case& c :
       {Case{"manual proxy", "'manual'", "''"},
        Case{"company address", "'auto'", "'http://wpad.corp.example/wpad.dat'"},
        // A PAC server of the user's own on this machine, in the form of ours.
        Case{"own local address", "'auto'", "'http://127.0.0.1:8080/proxy.pac?v=2'"},
        Case{"no proxy", "'none'", "''"}}) {
    SCOPED_TRACE(c.name);
    write_file(keyfile, "[system/proxy]\nmode=" + c.mode + "\nautoconfig-url=" + c.url + "\n");
    ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
    EXPECT_EQ(setting("mode"), "'auto'");
    EXPECT_TRUE(setting("autoconfig-url").starts_with("'http://127.0.0.1:50001/proxy.pac?v="));
    // The front-end switches off and on again when a session starts blocking.
    ASSERT_TRUE(disable_proxy(app, proxy).ok());
    EXPECT_EQ(setting("mode"), c.mode);
    ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
    ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
    EXPECT_TRUE(fs::exists(found));
    // The program ends here without switching off; the next start switches off.
    ASSERT_TRUE(disable_proxy(app, proxy).ok());
    EXPECT_EQ(setting("mode"), c.mode);
    EXPECT_EQ(setting("autoconfig-url"), c.url);
    EXPECT_FALSE(fs::exists(found));
    EXPECT_FALSE(check_proxy_status(app));
  }
  // Switching off when nothing of ours was set leaves the user's own address in place.
  write_file(keyfile,
             "[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.corp.example/wpad.dat'\n");
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_EQ(setting("mode"), "'auto'");
  EXPECT_EQ(setting("autoconfig-url"), "'http://wpad.corp.example/wpad.dat'");
}

// At start-up, a setting that still names our PAC server was left by a run that could not take it
// back (killed, crashed, its display gone): it is put back, to the kept copy of the user's setting
// when that copy is still the one our address replaced, otherwise off. Anything else is the user's
// and stays.
TEST_F(ProxySwitchTest, AtStartUpASettingLeftNamingUsIsPutBack) {
  const std::string ours = "http://127.0.0.1:50001/proxy.pac?v=1700000000";
  const std::string older = "http://127.0.0.1:50001/proxy.pac?v=1600000000";
  const std::string company = "http://wpad.corp.example/wpad.dat";
  // Without GNOME's settings the stand-in's state file is the whole setting.
  for (const auto& [value, put_back] :
       std::vector<std::pair<std::string, bool>>{{ours, true},
                                                 {older + "&x", false},
                                                 {"http://127.0.0.1:8080/proxy.pac", false},
                                                 {"http://127.0.0.1:8080/proxy.pac?v=2", false},
                                                 {"http://127.0.0.1:50002/proxy.pac?v=2", false},
                                                 {company, false}}) {
    SCOPED_TRACE(value);
    write_file(state_file(), value);
    EXPECT_EQ(put_back_proxy_left_on(app.folders()), put_back);
    EXPECT_EQ(fs::exists(state_file()), !put_back);
  }
  EXPECT_FALSE(put_back_proxy_left_on(app.folders()));  // nothing there

  const auto gnome = gnome_settings();
  if (!gnome) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  const auto keyfile = *gnome;
  const auto kept_file = dir.path() / "home/.config/com.velmora.app/proxy-before-blocking";
  struct Setting {
    std::string mode, url;
  };
  const auto read_setting = [&] {
    const auto text = read_file(keyfile);
    const auto value = [&](const std::string& key) {
      const auto at = text.find("\n" + key + "='");
      if (at == std::string::npos) return std::string();
      const auto begin = at + key.size() + 3;
      return text.substr(begin, text.find('\'', begin) - begin);
    };
    return Setting{value("mode"), value("autoconfig-url")};
  };
  struct Case {
    std::string name;
    Setting now;
    std::optional<std::string> kept;  // the kept copy: mode, address, and the address set over it
    bool put_back;
    Setting after;
  };
  const std::vector<Case> cases = {
      {"ours over a manual proxy",
       {"auto", ours},
       "manual\n\n" + ours + "\n",
       true,
       {"manual", ""}},
      {"ours over a company address",
       {"auto", ours},
       "auto\n" + company + "\n" + ours + "\n",
       true,
       {"auto", company}},
      {"ours, the copy kept over an older address of ours",
       {"auto", ours},
       "manual\n\n" + older + "\n",
       true,
       {"none", ""}},
      {"ours, no copy", {"auto", ours}, std::nullopt, true, {"none", ""}},
      {"ours, a copy from before the address was kept with it",
       {"auto", ours},
       "manual\n\n",
       true,
       {"manual", ""}},
      {"the user's company address since",
       {"auto", company},
       "manual\n\n" + ours + "\n",
       false,
       {"auto", company}},
      {"the user's manual proxy since",
       {"manual", ours},
       "none\n\n" + ours + "\n",
       false,
       {"manual", ours}},
      {"the user's own local address",
       {"auto", "http://127.0.0.1:8080/proxy.pac"},
       std::nullopt,
       false,
       {"auto", "http://127.0.0.1:8080/proxy.pac"}},
      {"the user's own local address in the form of ours",
       {"auto", "http://127.0.0.1:8080/proxy.pac?v=2"},
       std::nullopt,
       false,
       {"auto", "http://127.0.0.1:8080/proxy.pac?v=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(keyfile,
               "[system/proxy]\nmode='" + c.now.mode + "'\nautoconfig-url='" + c.now.url + "'\n");
    fs::remove(kept_file);
    if (c.kept) write_file(kept_file, *c.kept);
    EXPECT_EQ(put_back_proxy_left_on(app.folders()), c.put_back);
    const auto after = read_setting();
    EXPECT_EQ(after.mode, c.after.mode);
    EXPECT_EQ(after.url, c.after.url);
    // A copy put back, or one the setting went off over, is used up.
    if (c.put_back) {
      EXPECT_FALSE(fs::exists(kept_file));
    }
  }
}

// The copy of the user's setting kept when blocking begins goes back only over the address we set:
// a setting the user makes after a run ended abnormally, or while blocking is on, is theirs, and
// the end of the next session leaves it (or puts it back), never the older copy.
TEST_F(ProxySwitchTest, AKeptCopyIsOnlyEverPutBackOverOurOwnAddress) {
  const auto gnome = gnome_settings();
  if (!gnome) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  const auto keyfile = *gnome;
  const auto set = [&](const std::string& mode, const std::string& url) {
    write_file(keyfile, "[system/proxy]\nmode='" + mode + "'\nautoconfig-url='" + url + "'\n");
  };
  const auto has = [&](const std::string& part) {
    return read_file(keyfile).find(part) != std::string::npos;
  };
  const std::string company = "http://wpad.corp.example/wpad.dat";

  // A session on a manual proxy ends abnormally; the user turns the proxy off meanwhile.
  set("manual", "");
  {
    ProxySwitch killed;
    killed.pac_server_holds(app, 50001);
    killed.intercepting_proxy_is(app, InterceptingProxy::kListening);
    ASSERT_TRUE(enable_proxy(app, killed, 50001).ok());
  }
  set("none", "");
  EXPECT_FALSE(put_back_proxy_left_on(app.folders()));
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  EXPECT_TRUE(has("mode='auto'"));
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_TRUE(has("mode='none'")) << read_file(keyfile);

  // While blocking is on, the user points the system at their company's address.
  set("manual", "");
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  set("auto", company);
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_TRUE(has("autoconfig-url='" + company + "'")) << read_file(keyfile);
  EXPECT_TRUE(has("mode='auto'"));
  // And the next session gives the company's address back, not the manual proxy of before.
  ASSERT_TRUE(enable_proxy(app, proxy, 50001).ok());
  ASSERT_TRUE(disable_proxy(app, proxy).ok());
  EXPECT_TRUE(has("autoconfig-url='" + company + "'")) << read_file(keyfile);
}

// A listener of the test's own on an ephemeral port of 127.0.0.1: another program's.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  HeldPort() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    port = ntohs(at.sin_port);
  }
  ~HeldPort() { release(); }
  void release() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

// A port that nothing listens on: bound a moment ago, and given up.
std::uint16_t unused_port() {
  HeldPort held;
  return held.port;
}

// Another run of ours, started with another runtime folder, holds an instance lock of its own and
// may be blocking with the setting: the start-up repair leaves the setting alone while a PAC server
// of the user's own answers on the port it names. A listener of the user's that is not our PAC
// server does not keep it, nor does another account's, however it answers.
TEST_F(ProxySwitchTest, AtStartUpASettingThatAnotherRunOfOursServesStays) {
  const auto ours_on = [](std::uint16_t port) { return pac_address(port, 1700000000); };
  const auto left_on = [&](std::uint16_t port) {
    write_file(state_file(), ours_on(port));
    return !put_back_proxy_left_on(app.folders(), port) && fs::exists(state_file());
  };
  EXPECT_FALSE(left_on(unused_port()));
  {
    SCOPED_TRACE("a PAC server of ours");
    LogCapture logs;
    const auto port = unused_port();
    ProxySwitch other_run;
    PacServerState pac(other_run);
    ASSERT_TRUE(start_pac_server(pac, app, port, 50000, {"blocked.test"}).ok());
    ASSERT_TRUE(logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
    EXPECT_TRUE(left_on(port));
    EXPECT_EQ(read_file(state_file()), ours_on(port));
    EXPECT_TRUE(logs.has(log::Level::Info, "The system proxy names " + ours_on(port) +
                                               ", which another run of ours serves; it stays"));
    stop_pac_server(pac, app);
  }
  {
    SCOPED_TRACE("a listener of the user's that closes every connection unanswered");
    HeldPort held;
    std::jthread closer([fd = held.fd](std::stop_token done) {
      while (!done.stop_requested()) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) > 0) ::close(::accept(fd, nullptr, nullptr));
      }
    });
    EXPECT_FALSE(left_on(held.port));
  }
  if (auto why = testing::other_account_unavailable(); !why.empty()) GTEST_SKIP() << why;
  SCOPED_TRACE("another account's listener that answers as our PAC server");
  testing::OtherAccountServer theirs(0, pac_response("GET / HTTP/1.1\r\n\r\n", ""));
  ASSERT_NE(theirs.port(), 0);
  EXPECT_FALSE(left_on(theirs.port()));
}

// The rule of the switch, with the servers' reports standing in for the servers: the page's request
// takes effect only while our PAC server holds the port it names and the intercepting proxy
// listens, and either server leaving takes the setting off and the request with it.
TEST_F(ProxySwitchTest, TheSettingFollowsThePageOnlyWhileBothServersAreOurs) {
  using Step = std::function<void(ProxySwitch&)>;
  const std::map<std::string, Step> steps = {
      {"enable", [&](ProxySwitch& p) { ASSERT_TRUE(enable_proxy(app, p, 50001).ok()); }},
      {"disable", [&](ProxySwitch& p) { ASSERT_TRUE(disable_proxy(app, p).ok()); }},
      {"pac-bound", [&](ProxySwitch& p) { p.pac_server_holds(app, 50001); }},
      {"pac-bound-elsewhere", [&](ProxySwitch& p) { p.pac_server_holds(app, 50002); }},
      {"pac-gone", [&](ProxySwitch& p) { p.pac_server_holds(app, std::nullopt); }},
      {"mitm-starting",
       [&](ProxySwitch& p) { p.intercepting_proxy_is(app, InterceptingProxy::kStarting); }},
      {"mitm-listening",
       [&](ProxySwitch& p) { p.intercepting_proxy_is(app, InterceptingProxy::kListening); }},
      {"mitm-failed",
       [&](ProxySwitch& p) { p.intercepting_proxy_is(app, InterceptingProxy::kFailed); }},
      {"mitm-stopped",
       [&](ProxySwitch& p) { p.intercepting_proxy_is(app, InterceptingProxy::kNotStarted); }},
  };
  struct Case {
    std::string steps;
    std::vector<bool> events;
    bool on;
  };
  const std::vector<Case> cases = {
      {"enable pac-bound mitm-listening", {true}, true},
      {"pac-bound mitm-listening enable", {true}, true},
      {"mitm-listening enable pac-bound", {true}, true},
      // A proxy never started, or stopped, listens on nothing: its port is anyone's.
      {"enable pac-bound", {}, false},
      {"pac-bound enable", {}, false},
      {"pac-bound mitm-listening mitm-stopped enable", {}, false},
      {"pac-bound mitm-listening enable mitm-stopped", {true, false}, false},
      {"pac-bound mitm-listening enable mitm-stopped mitm-listening", {true, false}, false},
      {"mitm-listening enable pac-bound-elsewhere", {}, false},
      {"mitm-listening enable pac-gone pac-bound", {}, false},  // gave up or stopped first: never
      {"mitm-listening enable disable pac-bound", {false}, false},
      {"pac-bound mitm-listening enable pac-gone", {true, false}, false},
      {"pac-bound mitm-starting enable", {}, false},
      {"pac-bound mitm-starting enable mitm-listening", {true}, true},
      {"pac-bound mitm-failed enable", {}, false},
      {"enable mitm-failed pac-bound", {}, false},
      {"pac-bound mitm-listening enable mitm-failed", {true, false}, false},
      {"pac-bound mitm-failed mitm-starting mitm-listening enable", {true}, true},
      // A restart frees the port until the new listener has it.
      {"pac-bound mitm-listening enable mitm-starting", {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    ProxySwitch sw;
    app.clear_events();
    std::istringstream names(c.steps);
    for (std::string name; names >> name;) steps.at(name)(sw);
    EXPECT_EQ(status_events(), c.events);
    EXPECT_EQ(sw.switched_on(), c.on);
    EXPECT_EQ(fs::exists(state_file()), c.on);
    switch_proxy_off_at_exit(sw, app.folders());
  }
}

// With a real PAC server retrying a port that another program holds, the page's request never makes
// the setting name that port: only once the server has it, and never when the server gives up or
// the blocker is stopped or switched off first. A watcher looks at the setting all along.
TEST_F(ProxySwitchTest, TheSettingNeverNamesAPortThatIsNotOurs) {
  enum class End { kReleased, kHeldThroughout, kStoppedFirst, kTakenBackFirst };
  struct Case {
    const char* name;
    End end;
    std::vector<bool> events;
  };
  const std::vector<Case> cases = {
      {"the port comes free", End::kReleased, {true}},
      {"the server gives up", End::kHeldThroughout, {}},
      {"the PAC server is stopped first", End::kStoppedFirst, {}},
      {"the page switches off first", End::kTakenBackFirst, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    app.clear_events();
    auto held = std::make_unique<HeldPort>();
    const auto port = held->port;
    PacServerTimings quick;
    quick.bind_retry_delay = 20ms;
    ProxySwitch sw;
    sw.intercepting_proxy_is(app, InterceptingProxy::kListening);
    PacServerState pac(sw, quick);
    // The setting may name the port only while the server holds it: looked at before and after
    // the setting, a server that holds it at neither time held it not at all in between.
    std::atomic<bool> named_while_not_ours{false};
    std::jthread watcher([&](std::stop_token done) {
      while (!done.stop_requested()) {
        const bool before = pac.running();
        const bool named = fs::exists(state_file());
        if (named && !before && !pac.running()) named_while_not_ours = true;
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(start_pac_server(pac, app, port, 50000, {"blocked.test"}).ok());
    ASSERT_TRUE(enable_proxy(app, sw, port).ok());  // the page's reply does not change
    ASSERT_TRUE(logs.wait_for_text(
        "[PAC] Failed to start PAC server on attempt 3/40: Address already in use. Retrying in "
        "1s..."));
    switch (c.end) {
      case End::kReleased:
        held->release();
        ASSERT_TRUE(app.wait_for_events("proxy_status_changed", 1));
        EXPECT_TRUE(pac.running());
        EXPECT_TRUE(read_file(state_file())
                        .starts_with("http://127.0.0.1:" + std::to_string(port) + "/proxy.pac?v="));
        break;
      case End::kHeldThroughout:
        ASSERT_TRUE(app.wait_for_events("pac_server_running", 1));  // false, once it gave up
        EXPECT_TRUE(logs.has(log::Level::Error,
                             "[PAC] Failed to start PAC server after 40 attempts. Port " +
                                 std::to_string(port) + " might be in use."));
        break;
      case End::kStoppedFirst:
        stop_pac_server(pac, app);
        held->release();
        ASSERT_TRUE(logs.wait_for_text("[PAC] Server thread joined."));
        break;
      case End::kTakenBackFirst:
        ASSERT_TRUE(disable_proxy(app, sw).ok());
        held->release();
        ASSERT_TRUE(
            logs.wait_for_text("[PAC] Server Started on port " + std::to_string(port) + "."));
        break;
    }
    std::this_thread::sleep_for(50ms);  // the watcher looks a while longer
    EXPECT_EQ(status_events(), c.events);
    EXPECT_EQ(sw.switched_on(), c.end == End::kReleased);
    stop_pac_server(pac, app);  // which takes the setting back off
    EXPECT_FALSE(fs::exists(state_file()));
    watcher.request_stop();
    watcher.join();
    EXPECT_FALSE(named_while_not_ours);
  }
}

// An intercepting proxy that cannot start (its port held by another account, or no certificate)
// must not get the blocked hosts: the setting never comes on, whether the page asked before the
// start or after, the user's own setting stays, and the pages hear that the proxy is not running.
TEST_F(ProxySwitchTest, AnInterceptingProxyThatCannotStartIsNeverLedTo) {
  const auto gnome = gnome_settings();
  if (!gnome) GTEST_SKIP() << "GNOME's proxy schema is not installed";
  const auto keyfile = *gnome;
  const auto ca = testing::make_ca("Switch Test Root");
  const auto leaf = testing::make_leaf(ca, {"blocked.test"});
  struct Case {
    const char* name;
    bool certificate;
    bool enable_first;
  };
  const std::vector<Case> cases = {
      {"the port is held, the page asked first", true, true},
      {"the port is held, the page asks after", true, false},
      {"no certificate", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(keyfile, "[system/proxy]\nmode='manual'\nautoconfig-url=''\n");
    LogCapture logs;
    app.clear_events();
    HeldPort held;
    ProxySwitch sw;
    sw.pac_server_holds(app, 50001);
    MitmControl mitm(testing::budget_with_room(), &sw);
    mitm.port = held.port;
    SignedCertificateHolder certificates;
    if (c.certificate) certificates.set(leaf.certificate_pem, leaf.private_key_pem);
    if (c.enable_first) {
      ASSERT_TRUE(enable_proxy(app, sw, 50001).ok());
    }
    start_mitm(app, {"blocked.test"}, mitm, certificates);
    ASSERT_TRUE(app.wait_for_events("mitm_server_running", 1));
    if (!c.enable_first) {
      ASSERT_TRUE(enable_proxy(app, sw, 50001).ok());
    }
    EXPECT_EQ(app.events_named("mitm_server_running").at(0).payload, false);
    EXPECT_EQ(status_events(), std::vector<bool>{});
    EXPECT_FALSE(sw.switched_on());
    const auto settings = read_file(keyfile);
    EXPECT_NE(settings.find("mode='manual'"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("proxy.pac"), std::string::npos) << settings;
    EXPECT_TRUE(logs.has(
        log::Level::Error,
        c.certificate ? "proxy exited with error: bind to 127.0.0.1:" + std::to_string(held.port)
                      : "proxy exited with error: Missing certificate or private "
                        "key"));
    switch_proxy_off_at_exit(sw, app.folders());
  }
  // Once the proxy listens, the page's request takes effect.
  ProxySwitch sw;
  sw.pac_server_holds(app, 50001);
  MitmControl mitm(testing::budget_with_room(), &sw);
  mitm.port = 0;
  SignedCertificateHolder certificates;
  certificates.set(leaf.certificate_pem, leaf.private_key_pem);
  app.clear_events();
  start_mitm(app, {"blocked.test"}, mitm, certificates);
  ASSERT_TRUE(enable_proxy(app, sw, 50001).ok());
  ASSERT_TRUE(app.wait_for_events("proxy_status_changed", 1));
  EXPECT_TRUE(mitm.running());
  EXPECT_EQ(status_events(), std::vector<bool>{true});
  stop_mitm(app, mitm);
  switch_proxy_off_at_exit(sw, app.folders());
}

// While blocking, the setting goes off as soon as either server stops listening: the intercepting
// proxy stopped alone, or either listening socket destroyed from outside (its port then free for
// another account to take, and to receive the blocked requests with their cookies).
TEST_F(ProxySwitchTest, TheSettingGoesOffWhenEitherServerStopsListening) {
  const auto ca = testing::make_ca("Switch Test Root");
  const auto leaf = testing::make_leaf(ca, {"blocked.test"});
  enum class End { kProxyStopped, kProxySocketGone, kPacSocketGone };
  struct Case {
    const char* name;
    End end;
    std::string server_event;
    std::string log_line;  // what says why, with "{}" for the port
  };
  const std::vector<Case> cases = {
      {"stop_mitm alone", End::kProxyStopped, "mitm_server_running", "Proxy stopped"},
      {"the proxy's socket destroyed", End::kProxySocketGone, "mitm_server_running",
       "proxy exited with error: Invalid argument"},
      {"the PAC server's socket destroyed", End::kPacSocketGone, "pac_server_running",
       "[PAC] Server on port {} ended: Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    ProxySwitch sw;
    PacServerState pac(sw);
    MitmControl mitm(testing::budget_with_room(), &sw);
    mitm.port = 0;
    SignedCertificateHolder certificates;
    certificates.set(leaf.certificate_pem, leaf.private_key_pem);
    const auto pac_port = unused_port();
    app.clear_events();
    ASSERT_TRUE(start_pac_server(pac, app, pac_port, 50000, {"blocked.test"}).ok());
    start_mitm(app, {"blocked.test"}, mitm, certificates);
    ASSERT_TRUE(enable_proxy(app, sw, pac_port).ok());
    ASSERT_TRUE(app.wait_for_events("proxy_status_changed", 1));
    ASSERT_TRUE(sw.switched_on());

    app.clear_events();
    switch (c.end) {
      case End::kProxyStopped:
        stop_mitm(app, mitm);
        break;
      case End::kProxySocketGone:
        ASSERT_TRUE(testing::destroy_listening_socket(mitm.bound_port()));
        break;
      case End::kPacSocketGone:
        ASSERT_TRUE(testing::destroy_listening_socket(pac_port));
        break;
    }
    ASSERT_TRUE(app.wait_for_events(c.server_event, 1));
    EXPECT_EQ(app.events_named(c.server_event).back().payload, false);
    ASSERT_TRUE(app.wait_for_events("proxy_status_changed", 1));
    EXPECT_EQ(status_events(), std::vector<bool>{false});
    EXPECT_FALSE(sw.switched_on());
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_TRUE(c.end == End::kPacSocketGone ? !pac.running() : !mitm.running());
    auto line = c.log_line;
    if (auto at = line.find("{}"); at != std::string::npos)
      line.replace(at, 2, std::to_string(pac_port));
    EXPECT_TRUE(logs.wait_for_text(line)) << line;
    stop_mitm(app, mitm);
    stop_pac_server(pac, app);
  }
}

}  // namespace
}  // namespace velmora
