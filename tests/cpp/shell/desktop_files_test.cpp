#include "shell/desktop_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_app.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopFiles, ExecQuoting) {
  EXPECT_EQ(exec_quote("/opt/velmora/velmora"), "/opt/velmora/velmora");
  EXPECT_EQ(exec_quote("--flag1"), "--flag1");
  EXPECT_EQ(exec_quote("/opt/my apps/velmora"), "\"/opt/my apps/velmora\"");
  EXPECT_EQ(exec_quote("/a$b"), "\"/a\\\\$b\"");
  EXPECT_EQ(exec_quote("/a%b"), "\"/a%%b\"");
  EXPECT_EQ(exec_quote(""), "\"\"");
}

TEST(DesktopFiles, Autostart) {
  testing::TempDir dir;
  const auto config = dir.path() / "config";
  EXPECT_FALSE(autostart_enabled(config));
  ASSERT_TRUE(enable_autostart(config, "/opt/my apps/velmora", {"--flag1", "--flag2"}).ok());
  EXPECT_TRUE(autostart_enabled(config));
  EXPECT_NE(read(autostart_file(config)).find("Exec=\"/opt/my apps/velmora\" --flag1 --flag2\n"),
            std::string::npos);
  ASSERT_TRUE(disable_autostart(config).ok());
  EXPECT_FALSE(autostart_enabled(config));
  EXPECT_TRUE(disable_autostart(config).ok());  // already off
}

TEST(DesktopFiles, UrlSchemeHandler) {
  testing::TempDir dir;
  const auto data = dir.path() / "data", config = dir.path() / "config";
  fs::create_directories(config);
  std::ofstream(config / "mimeapps.list")
      << "[Added Associations]\ntext/plain=editor.desktop;\n"
      << "[Default Applications]\nx-scheme-handler/velmora=other.desktop\n"
      << "x-scheme-handler/http=browser.desktop\n";
  ASSERT_TRUE(install_url_scheme_handler(data, config, "/opt/velmora/velmora", "velmora").ok());
  const auto entry = read(data / "applications" / "velmora.desktop");
  EXPECT_NE(entry.find("Exec=/opt/velmora/velmora %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmora;\n"), std::string::npos);
  const std::string expected =
      "[Added Associations]\ntext/plain=editor.desktop;\n"
      "[Default Applications]\nx-scheme-handler/http=browser.desktop\n"
      "x-scheme-handler/velmora=velmora.desktop\n";
  EXPECT_EQ(read(config / "mimeapps.list"), expected);
  // Again: nothing changes.
  ASSERT_TRUE(install_url_scheme_handler(data, config, "/opt/velmora/velmora", "velmora").ok());
  EXPECT_EQ(read(config / "mimeapps.list"), expected);
}

TEST(DesktopFiles, UrlSchemeHandlerWithoutAList) {
  testing::TempDir dir;
  ASSERT_TRUE(install_url_scheme_handler(dir.path() / "d", dir.path() / "c", "/v", "velmora").ok());
  EXPECT_EQ(read(dir.path() / "c" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\n");
}

}  // namespace
}  // namespace velmora
