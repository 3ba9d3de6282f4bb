#include "app/menu.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {

using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

class MenuTest : public ::testing::Test {
 protected:
  LogCapture log_;
  TempDir dir_;
  FakeApp app_{dir_.path()};
};

TEST_F(MenuTest, ItemsThatTellThePages) {
  app_.add_window("main");
  const std::pair<const char*, const char*> cases[] = {
      {"about", "menu-about"},
      {"logout", "menu-logout"},
      {"maximize", "menu-maximize"},
      {"fullscreen", "menu-maximize"},
      {"clear_cache", "menu-clear-cache"},
      {"clear-cache", "menu-clear-cache"},
      {"check_updates", "menu-check-updates"},
      {"check-updates", "menu-check-updates"},
  };
  for (auto& [id, event] : cases) {
    app_.clear_events();
    handle_menu_event(app_, id);
    auto events = app_.events();
    ASSERT_EQ(events.size(), 1u) << id;
    EXPECT_EQ(events[0].name, event) << id;
    EXPECT_TRUE(events[0].payload.is_null());
  }
  EXPECT_FALSE(app_.exit_code());
}

TEST_F(MenuTest, ItemsThatActOnTheMainWindow) {
  auto main = app_.add_window("main");
  handle_menu_event(app_, "close");
  handle_menu_event(app_, "show_app");
  handle_menu_event(app_, "minimize");
  handle_menu_event(app_, "reload");
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"hide", "show", "set_focus", "minimize",
                                                     "eval:window.location.reload()"}));
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(app_.window("main"));  // "close" only hides it
}

TEST_F(MenuTest, ExitEndsEvenWithoutTheMainWindow) {
  handle_menu_event(app_, "exit");
  EXPECT_EQ(app_.exit_code(), 0);
}

TEST_F(MenuTest, WithoutTheMainWindowNothingHappens) {
  for (auto* id : {"about", "close", "show_app", "reload", "logout"}) handle_menu_event(app_, id);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(log_.all().empty());
}

TEST_F(MenuTest, UnknownIdsAreLoggedExactly) {
  auto main = app_.add_window("main");
  handle_menu_event(app_, "Exit");
  handle_menu_event(app_, " about");
  EXPECT_FALSE(app_.exit_code());
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(main->calls().empty());
  EXPECT_TRUE(log_.has("velmora_lib::menu", log::Level::Info, "Unhandled menu event: Exit"));
  EXPECT_TRUE(log_.has("velmora_lib::menu", log::Level::Info, "Unhandled menu event:  about"));
}

}  // namespace
}  // namespace velmora
