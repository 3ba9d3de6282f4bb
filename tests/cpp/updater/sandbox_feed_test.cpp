// The updater against the sandbox's update feed, whose packages are signed with the development
// key made at setup. scripts/suites/updates starts the sandbox and names it in
// VELMORA_SANDBOX_URL; without it these tests are skipped.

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

TEST(SandboxFeed, InstallsTheSignedPackageAndRefusesAForgedSignature) {
  const char* base = std::getenv("VELMORA_SANDBOX_URL");
  if (!base) GTEST_SKIP() << "VELMORA_SANDBOX_URL is not set";
  httplib::Client sandbox(base);
  const auto offer = [&](const json& update) {
    auto r = sandbox.Post("/__test/update", update.dump(), "application/json");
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

  // A signature over other bytes: refused, nothing installed.
  offer({{"version", "1.4.0"}, {"files", {{"velmora", "#!/bin/sh\necho other\n"}}}});
  const auto forged = sandbox.Get("/updates/latest.json");
  ASSERT_TRUE(forged);
  const auto other_signature =
      json::parse(forged->body)["platforms"]["linux-x86_64"]["signature"].get<std::string>();
  offer({{"version", "1.4.0"}, {"signature", other_signature}});
  ASSERT_TRUE(updater.check().ok());
  auto refused = updater.download_and_install([](const json&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the update's signature does not match the downloaded package");
  EXPECT_EQ(testing::read_text(target.executable_path()), "old");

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
