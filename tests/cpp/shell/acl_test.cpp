#include "shell/acl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/embedded.h"

namespace velmora {
namespace {

const Acl& acl() {
  static const Acl table = Acl::parse(embedded::permissions()).value();
  return table;
}

struct Case {
  const char* window;
  const char* command;
  const char* refusal;  // null: allowed
};

TEST(Acl, PerWindowGrants) {
  const Case cases[] = {
      // events: every window may address one window and listen, only "main" may broadcast
      {"mini", "plugin:event|emit_to", nullptr},
      {"mini", "plugin:event|listen", nullptr},
      {"main", "plugin:event|emit", nullptr},
      {"mini", "plugin:event|emit", "Command plugin:event|emit not allowed by ACL"},
      {"updater", "plugin:event|emit", "Command plugin:event|emit not allowed by ACL"},
      // the updater window updates, restarts, exits and handles windows but opens no URL
      {"updater", "plugin:updater|check", nullptr},
      {"updater", "plugin:updater|download_and_install", nullptr},
      {"updater", "plugin:process|restart", nullptr},
      {"updater", "plugin:process|exit", nullptr},
      {"updater", "plugin:window|show", nullptr},
      {"updater", "plugin:window|close", nullptr},
      {"updater", "plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
      {"main", "plugin:opener|open_url", nullptr},
      // every window may create windows
      {"main", "plugin:webview|create_webview_window", nullptr},
      {"mini", "plugin:webview|create_webview_window", nullptr},
      {"updater", "plugin:webview|create_webview_window", nullptr},
      // focusing, centring, re-titling are refused everywhere
      {"main", "plugin:window|set_focus", "Command plugin:window|set_focus not allowed by ACL"},
      {"mini", "plugin:window|center", "Command plugin:window|center not allowed by ACL"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"main", "plugin:window|set_always_on_top",
       "Command plugin:window|set_always_on_top not allowed by ACL"},
      // menus: building in one call everywhere, appending only in "main"
      {"mini", "plugin:menu|new", nullptr},
      {"updater", "plugin:menu|set_as_app_menu", nullptr},
      {"mini", "plugin:menu|append", "Command plugin:menu|append not allowed by ACL"},
      {"updater", "plugin:menu|insert", "Command plugin:menu|insert not allowed by ACL"},
      {"main", "plugin:menu|prepend", nullptr},
      {"mini", "plugin:tray|new", nullptr},
      {"mini", "plugin:tray|set_visible", "Command plugin:tray|set_visible not allowed by ACL"},
      // "main"-only queries
      {"main", "plugin:app|version", nullptr},
      {"mini", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
      {"main", "plugin:window|primary_monitor", nullptr},
      {"updater", "plugin:window|primary_monitor",
       "Command plugin:window|primary_monitor not allowed by ACL"},
      {"mini", "plugin:store|set", nullptr},
      {"updater", "plugin:log|log", nullptr},
      {"mini", "plugin:fs|read_text_file", nullptr},
      {"mini", "plugin:fs|write_text_file", "Command plugin:fs|write_text_file not allowed by ACL"},
      // registered facilities that grant nothing
      {"main", "plugin:os|platform", "Command plugin:os|platform not allowed by ACL"},
      {"main", "plugin:deep-link|get_current",
       "Command plugin:deep-link|get_current not allowed by ACL"},
      // unknown facilities and names
      {"main", "plugin:nothing|here", "Command plugin:nothing|here not found"},
      {"main", "plugin:store", "Command plugin:store not found"},
      // a window label that no grant names
      {"other", "plugin:store|get", "Command plugin:store|get not allowed by ACL"},
      // exact names only
      {"main", "plugin:Store|get", "Command plugin:Store|get not found"},
  };
  for (auto& c : cases) {
    auto r = acl().check(c.command, c.window);
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << c.window << " " << c.command;
      EXPECT_EQ(r.error(), c.refusal) << c.window;
    } else {
      EXPECT_TRUE(r.ok()) << c.window << " " << c.command << ": " << r.error();
    }
  }
}

TEST(Acl, AllowedCommandCounts) {
  // 91 commands for every window and 73 more for "main".
  int all = 0, main_only = 0;
  const nlohmann::json table = nlohmann::json::parse(embedded::permissions());
  for (auto& [facility, commands] : table["grants"][0]["commands"].items())
    for (auto& c : commands) {
      const std::string name = "plugin:" + facility + "|" + c.get<std::string>();
      for (auto* w : {"main", "mini", "updater"}) EXPECT_TRUE(acl().check(name, w).ok()) << name;
      ++all;
    }
  for (auto& [facility, commands] : table["grants"][1]["commands"].items())
    for (auto& c : commands) {
      const std::string name = "plugin:" + facility + "|" + c.get<std::string>();
      EXPECT_TRUE(acl().check(name, "main").ok()) << name;
      EXPECT_FALSE(acl().check(name, "mini").ok()) << name;
      ++main_only;
    }
  EXPECT_EQ(all, 91);
  EXPECT_EQ(main_only, 73);
}

TEST(Acl, OpenerOnlyOpensPermittedSchemes) {
  const auto& scope = acl().scope("opener");
  for (auto* ok : {"https://example.com/x", "http://127.0.0.1:8787/", "mailto:someone@example.com",
                   "tel:+123", "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(url_allowed(ok, scope)) << ok;
  for (auto* refused :
       {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "velmora://?key=1",
        "https://", "ftp://example.com", "", "smb://host/share"})
    EXPECT_FALSE(url_allowed(refused, scope)) << refused;
}

TEST(Acl, FileScopeIsTheApplicationFolders) {
  const auto& scope = acl().scope("fs");
  EXPECT_EQ(scope.size(), 10u);
  for (auto& p : scope) EXPECT_TRUE(p.starts_with("$APP")) << p;
}

}  // namespace
}  // namespace velmora
