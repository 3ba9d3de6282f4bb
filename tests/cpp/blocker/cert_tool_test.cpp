// The certificate tool stand-in, run as the program runs it, against an NSS database in a
// temporary home and the system bundle.

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>
#include <utility>

#include "base/process.h"
#include "blocker/root_cert.h"
#include "cert_fixtures.h"
#include "fake_app.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kTool = fs::path(VELMORA_BIN_DIR) / "certutil";

Result<ToolOutput> certutil(std::vector<std::string> args) {
  return run_tool({kTool, std::move(args)}, "", 60s);
}

TEST(CertTool, InstallsIntoTheUsersStoreAndFindsItThere) {
  testing::TempDir home;
  home.point_home_here();
  const fs::path exe = home.path() / "exe";
  fs::create_directories(exe / "resources/certificates");
  fs::copy_file(kTool, exe / "certutil");
  Folders folders;
  folders.exe_dir = exe;
  const auto ca = testing::make_ca("Velmora Sandbox Root");
  testing::write_text((exe / "resources/certificates/ca.crt").string(),
                      "leading text\n" + ca.certificate_pem);
  const std::string thumb = *certificate_thumbprint(exe / "resources/certificates/ca.crt");

  // Before: neither store has it, and no failure text repeats the thumbprint asked for.
  for (auto args : {std::vector<std::string>{"-user", "-store", "root", thumb},
                    std::vector<std::string>{"-store", "root", thumb}}) {
    auto r = certutil(args);
    ASSERT_TRUE(r.ok());
    EXPECT_NE(r->status.code, 0);
    EXPECT_FALSE(listing_names_thumbprint(r->out, r->err, thumb)) << r->out << r->err;
  }
  EXPECT_EQ(*check_certificate(folders, cert_tool_beside(exe)), "NOT_OK");

  auto installed = install_certificate(folders, cert_tool_beside(exe));
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(fs::exists(home.path() / "home/.pki/nssdb/cert9.db"));

  auto listed = certutil({"-user", "-store", "root", thumb});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->status.code, 0);
  EXPECT_EQ(listed->out.substr(0, 41), thumb + "\n");
  EXPECT_EQ(*check_certificate(folders, cert_tool_beside(exe)), "OK");
  // Installing again is no error.
  EXPECT_TRUE(install_certificate(folders, cert_tool_beside(exe)).ok());
}

TEST(CertTool, FindsCertificatesOfTheSystemBundle) {
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  if (!bundle) GTEST_SKIP() << "no system bundle";
  std::string text((std::istreambuf_iterator<char>(bundle)), {});
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // The bundle's first certificate and its last: the whole bundle is looked through.
  const std::string first = text.substr(0, text.find(kEnd) + kEnd.size());
  const size_t last_begin = text.rfind(kBegin);
  const std::string last = text.substr(last_begin, text.rfind(kEnd) + kEnd.size() - last_begin);
  testing::TempDir dir;
  for (const auto& [name, pem] : {std::pair{"first", first}, std::pair{"last", last}}) {
    SCOPED_TRACE(name);
    testing::write_text((dir.path() / "cert.crt").string(), pem);
    const std::string thumb = *certificate_thumbprint(dir.path() / "cert.crt");
    std::string lower = thumb;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    auto r = certutil({"-store", "root", lower});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, 0);
    EXPECT_EQ(r->out.substr(0, 41), thumb + "\n");
  }
}

TEST(CertTool, RefusesOtherArgumentsAndBadFiles) {
  testing::TempDir home;
  home.point_home_here();
  testing::write_text((home.path() / "empty.crt").string(), "nothing\n");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2},
      {{"-store", "my", "AB"}, 2},
      {{"-addstore", "root", "x"}, 2},  // the machine store is never written
      {{"-user", "-addstore", "root", (home.path() / "empty.crt").string()}, 1},
      {{"-user", "-addstore", "root", (home.path() / "missing.crt").string()}, 1},
  };
  for (auto& c : cases) {
    auto r = certutil(c.args);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status.code, c.code);
  }
}

}  // namespace
}  // namespace velmora
