// The updater against the sandbox's update feed, whose packages are signed with the development
// key made at setup. scripts/suites/updates starts the sandbox and names it in
// VELMORA_SANDBOX_URL, and the file of its test controls' token in VELMORA_SANDBOX_TOKEN_FILE;
// without them these tests are skipped.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "base/process.h"
#include "fake_app.h"
#include "minisign_tool.h"
#include "shell/updater/updater.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(SandboxFeed, InstallsTheSignedPackageAndRefusesTamperedOrReplayedOnes) {
  const char* base = std::getenv("VELMORA_SANDBOX_URL");
  const char* token_file = std::getenv("VELMORA_SANDBOX_TOKEN_FILE");
  if (!base || !token_file) GTEST_SKIP() << "VELMORA_SANDBOX_URL is not set";
  httplib::Client sandbox(base);
  const httplib::Headers controls = {{"X-Sandbox-Token", testing::read_file(token_file)}};
  const auto offer = [&](const json& update) {
    auto r = sandbox.Post("/__test/update", controls, update.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  };

  velmora::testing::TempDir tmp;
  const InstallTarget target{tmp.path() / "velmora", "velmora"};
  fs::create_directories(target.install_dir);
  testing::write_text(target.executable_path(), "old");
  auto config = built_in_updater_config();
  ASSERT_TRUE(config.ok()) << config.error();
  config->endpoints = {std::string(base) + "/updates/latest.json"};

  offer(json::object());
  Updater updater(*config, "1.3.8", target, tmp.path() / "downloads");
  auto none = updater.check();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // A package changed after it was signed: refused, nothing installed.
  offer({{"version", "1.4.0"}, {"tamper", true}});
  ASSERT_TRUE(updater.check().ok());
  auto refused = updater.download_and_install([](const json&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the update's signature does not match the downloaded package");
  EXPECT_EQ(testing::read_file(target.executable_path()), "old");

  // The signed 1.4.0 package offered again as 9.9.9: refused.
  offer({{"version", "1.4.0"}});
  const auto genuine = sandbox.Get("/updates/latest.json");
  ASSERT_TRUE(genuine);
  const auto old_package = json::parse(genuine->body)["platforms"]["linux-x86_64"];
  offer(
      {{"version", "9.9.9"}, {"url", old_package["url"]}, {"signature", old_package["signature"]}});
  ASSERT_TRUE(updater.check().ok());
  refused = updater.download_and_install([](const json&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the update package was signed as velmora-1.4.0.tar.gz, not as version 9.9.9");
  EXPECT_EQ(testing::read_file(target.executable_path()), "old");

  offer({{"version", "1.4.0"}});
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.4.0");
  auto installed = updater.download_and_install([](const json&) {});
  ASSERT_TRUE(installed.ok()) << installed.error();
  SpawnOptions program;
  program.program = target.executable_path();
  program.pipe_stdout = true;
  auto run = run_tool(program, "", std::chrono::seconds(10));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "Velmora 1.4.0\n");
  offer(json::object());
}

}  // namespace
}  // namespace velmora::updater
