// Which session bus the registry stand-in writes GNOME's proxy setting through. On a desktop
// without a user bus, such as a virtual display, the programs of the display find their bus
// through the display; the stand-in must find the same one, or a browser that follows the desktop
// is never pointed at the blocker.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/process.h"
#include "fake_app.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

const std::string kInternetSettings =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::string kPacAddress = "http://127.0.0.1:50001/proxy.pac?v=1700000000";

// An X display of the test's own; Xvfb picks a free number and says it on its output.
struct OwnDisplay {
  std::unique_ptr<Child> xvfb;
  std::string name;
};

std::optional<OwnDisplay> start_display() {
  SpawnOptions options{
      "/usr/bin/Xvfb",
      {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"}};
  options.pipe_stdout = true;
  auto started = Child::spawn(options);
  if (!started.ok()) return std::nullopt;
  OwnDisplay display{std::move(*started), ":"};
  // The number comes once the server listens; a loaded machine may take its time.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd out{display.xvfb->stdout_fd(), POLLIN, 0};
    if (::poll(&out, 1, 1000) <= 0) continue;
    char c;
    if (::read(out.fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n')
      return display.name.size() > 1 ? std::optional(std::move(display)) : std::nullopt;
    display.name += c;
  }
  return std::nullopt;
}

std::string machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto id = read_file(file);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  }
  return {};
}

ToolOutput run_or_fail(const fs::path& program, std::vector<std::string> args) {
  auto ran = run_tool(SpawnOptions{program, std::move(args)}, "", 60s);
  EXPECT_TRUE(ran.ok()) << program << ": " << (ran.ok() ? "" : ran.error());
  return ran.ok() ? *ran : ToolOutput{};
}

std::string proxy_setting(const char* key) {
  return run_or_fail("/usr/bin/gsettings", {"get", "org.gnome.system.proxy", key}).out;
}

// A temporary home with GNOME's settings in dconf, the usual back-end, and no session bus named
// in the environment or in the runtime folder.
class RegistryBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed :
         {"/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml", "/usr/bin/Xvfb",
          "/usr/bin/dbus-launch", "/usr/bin/gsettings", "/usr/bin/dbus-send"}) {
      if (!fs::exists(needed)) GTEST_SKIP() << needed << " is not installed";
    }
    dir.point_home_here();
    if (const char* display = std::getenv("DISPLAY")) display_before = display;
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("GSETTINGS_BACKEND");
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  }
  void TearDown() override {
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
    display.reset();
    if (display_before) {
      ::setenv("DISPLAY", display_before->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

  fs::path reg() const { return fs::path(VELMORA_TOOLS_DIR) / "reg"; }
  fs::path private_file() const {
    return dir.path() / "home/.config/com.velmora.app/AutoConfigURL";
  }

  TempDir dir;
  std::optional<std::string> display_before;
  std::optional<OwnDisplay> display;
  pid_t bus_pid = -1;
};

TEST_F(RegistryBusTest, UsesTheBusTheDisplayOffers) {
  display = start_display();
  ASSERT_TRUE(display) << "Xvfb did not start";
  ::setenv("DISPLAY", display->name.c_str(), 1);
  // The display's bus, started as the first program on the display that needs one starts it.
  const auto launched =
      run_or_fail("/usr/bin/dbus-launch", {"--autolaunch=" + machine_id(), "--sh-syntax"});
  std::smatch address, pid;
  ASSERT_TRUE(
      std::regex_search(launched.out, address, std::regex("DBUS_SESSION_BUS_ADDRESS='([^']+)'")))
      << launched.out << launched.err;
  ASSERT_TRUE(std::regex_search(launched.out, pid, std::regex("DBUS_SESSION_BUS_PID=(\\d+)")));
  bus_pid = std::stoi(pid[1]);

  auto added = run_or_fail(
      reg(), {"add", kInternetSettings, "/v", "AutoConfigURL", "/d", kPacAddress, "/f"});
  EXPECT_EQ(added.status.code, 0) << added.err;
  EXPECT_EQ(proxy_setting("mode"), "'auto'\n");
  EXPECT_EQ(proxy_setting("autoconfig-url"), "'" + kPacAddress + "'\n");
  EXPECT_FALSE(fs::exists(private_file()));
  // It went through the display's bus: the settings service was started there for it.
  const auto owner = run_or_fail(
      "/usr/bin/dbus-send",
      {"--bus=" + address[1].str(), "--print-reply", "--dest=org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:ca.desrt.dconf"});
  EXPECT_NE(owner.out.find("boolean true"), std::string::npos) << owner.out << owner.err;

  auto query = run_or_fail(reg(), {"query", kInternetSettings, "/v", "AutoConfigURL"});
  EXPECT_EQ(query.status.code, 0);
  EXPECT_NE(query.out.find("REG_SZ    " + kPacAddress), std::string::npos) << query.out;
  auto removed = run_or_fail(reg(), {"delete", kInternetSettings, "/v", "AutoConfigURL", "/f"});
  EXPECT_EQ(removed.status.code, 0) << removed.err;
  EXPECT_EQ(proxy_setting("mode"), "'none'\n");
}

TEST_F(RegistryBusTest, KeepsItsOwnFileWithNeitherDisplayNorBus) {
  auto added = run_or_fail(
      reg(), {"add", kInternetSettings, "/v", "AutoConfigURL", "/d", kPacAddress, "/f"});
  EXPECT_EQ(added.status.code, 0) << added.err;
  EXPECT_EQ(read_file(private_file()), kPacAddress);
  EXPECT_EQ(proxy_setting("mode"), "'none'\n");
}

}  // namespace
}  // namespace velmora
