#include "base/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fake_app.h"

namespace velmora {
namespace {
using velmora::testing::TempDir;

TEST(ExtractKeyParam, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::string> key;
  } cases[] = {
      {{"app", "velmora://slack?key=abc"}, "abc"},
      {{"app", "velmora://slack?key=abc&state=1"}, "abc"},
      {{"app", "velmora://slack?key=abc", "--x"}, "abc --x"},
      {{"app", "velmora://slack?key=&x=1"}, std::nullopt},
      {{"app", "velmora://slack?key="}, std::nullopt},
      {{"app", "?key=a", "?key=b"}, "a ?key=b"},
      {{"app", "velmora://slack?KEY=abc"}, std::nullopt},
      {{}, std::nullopt},
      {{"app", "velmora://slack?key=a%20b+c"}, "a%20b+c"},
  };
  for (auto& c : cases) {
    std::string shown;
    for (auto& a : c.args) shown += "(" + a + ")";
    EXPECT_EQ(extract_key_param(c.args), c.key) << shown;
  }
}

TEST(ConfigValue, KnownNamesOnlyExactlyAsWritten) {
  set_config(built_in_config());
  EXPECT_EQ(config_value("VITE_REDIRECT_URL"), "http://127.0.0.1:4000/callback");
  EXPECT_EQ(config_value("VITE_REDIRECT_URL").size(), 30u);
  for (const char* name : {"VITE_API_URL ", "vite_api_url", "", "PATH", "VITE_API"})
    EXPECT_EQ(config_value(name), "") << name;
  EXPECT_FALSE(config_value("VITE_API_URL").empty());
  EXPECT_NE(config_value("VITE_API_URL").back(), '/');
}

TEST(InstallationConfig, OverridesBuiltInValuesAndReadsTheSecretApart) {
  TempDir dir;
  auto settings = dir.path() / "installation.json";
  auto secret = dir.path() / "secret";
  std::ofstream(settings)
      << R"({"VITE_API_URL": "http://127.0.0.1:9", "VITE_OAUTH_CLIENT_SECRET": "ignored", "other": 1})";
  std::ofstream(secret) << "s3cr3t\n";
  ::chmod(secret.c_str(), 0600);
  auto values = read_installation_config(settings, secret);
  ASSERT_TRUE(values.ok()) << values.error();
  set_config(*values);
  EXPECT_EQ(config_value("VITE_API_URL"), "http://127.0.0.1:9");
  EXPECT_EQ(config_value("VITE_OAUTH_CLIENT_SECRET"), "s3cr3t");
  EXPECT_EQ(config_value("VITE_PLAVEX_API"), built_in_config()["VITE_PLAVEX_API"]);
  set_config(built_in_config());
}

TEST(InstallationConfig, Errors) {
  TempDir dir;
  auto settings = dir.path() / "installation.json";
  auto secret = dir.path() / "secret";

  std::ofstream(settings) << "[";
  EXPECT_FALSE(read_installation_config(settings, {}).ok());

  std::ofstream(settings) << R"({"VITE_API_URL": 5})";
  EXPECT_FALSE(read_installation_config(settings, {}).ok());

  std::ofstream(settings) << "{}";
  std::ofstream(secret) << "s";
  ::chmod(secret.c_str(), 0644);
  auto r = read_installation_config(settings, secret);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("owner only"), std::string::npos);

  auto missing = read_installation_config(dir.path() / "none.json", dir.path() / "none");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, built_in_config());
}

}  // namespace
}  // namespace velmora
