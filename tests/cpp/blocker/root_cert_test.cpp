#include "blocker/root_cert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/process.h"
#include "cert_fixtures.h"
#include "fake_app.h"
#include "log_capture.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_text;

// A certificate tool stand-in: a shell script beside the "executable" that logs its arguments.
struct Fixture {
  TempDir dir;
  fs::path exe = dir.path() / "exe";
  fs::path crt = exe / "resources" / "certificates" / "ca.crt";
  fs::path calls = dir.path() / "calls";
  testing::PemPair ca = testing::make_ca("Velmora Test Root");

  Fixture() { fs::create_directories(exe); }
  Folders folders() const {
    Folders f;
    f.exe_dir = exe;
    return f;
  }
  CertTool tool(const std::string& body) {
    const fs::path script = exe / "certutil";
    write_text(script, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    return cert_tool_beside(exe);
  }
  void install_ca(const std::string& text) {
    fs::create_directories(crt.parent_path());
    write_text(crt, text);
  }
  std::string thumbprint() {
    install_ca(ca.certificate_pem);
    return *certificate_thumbprint(crt);
  }
};

TEST(RootCert, ThumbprintMatchesOpenssl) {
  Fixture f;
  f.install_ca(f.ca.certificate_pem);
  auto openssl = run_tool(
      {"/usr/bin/openssl", {"x509", "-noout", "-fingerprint", "-sha1", "-in", f.crt.string()}}, "",
      10s);
  ASSERT_TRUE(openssl.ok());
  std::string expected = openssl->out.substr(openssl->out.find('=') + 1);
  std::erase(expected, ':');
  std::erase(expected, '\n');
  auto thumb = certificate_thumbprint(f.crt);
  ASSERT_TRUE(thumb.ok()) << thumb.error();
  EXPECT_EQ(*thumb, expected);
  EXPECT_EQ(thumb->size(), 40u);
}

TEST(RootCert, OnlyTheFirstCertificateBlockCounts) {
  Fixture f;
  const auto bare = f.thumbprint();
  const auto other = testing::make_ca("Other").certificate_pem;
  std::string crlf = f.ca.certificate_pem;
  for (size_t i = 0; (i = crlf.find('\n', i)) != std::string::npos; i += 2) crlf.insert(i, "\r");
  for (const std::string& text : {"Subject: x\nnotes\n" + f.ca.certificate_pem + "trailer\n",
                                  f.ca.certificate_pem + other, crlf}) {
    f.install_ca(text);
    auto thumb = certificate_thumbprint(f.crt);
    ASSERT_TRUE(thumb.ok()) << thumb.error();
    EXPECT_EQ(*thumb, bare);
  }
}

TEST(RootCert, UnreadableCertificateFilesAreNamed) {
  Fixture f;
  std::string spaced = f.ca.certificate_pem;
  const size_t line2 = spaced.find('\n') + 1;
  spaced.insert(line2 + 10, " ");
  struct Case {
    std::string text, error;
  } cases[] = {
      {"-----END CERTIFICATE-----\n" + f.ca.certificate_pem,
       "failed reading cert pem: no PEM certificate block found"},
      {"no certificate here\n", "failed reading cert pem: no PEM certificate block found"},
      {spaced, "failed reading cert pem: base64 decode error: Invalid byte 32, offset 10."},
      {"-----BEGIN CERTIFICATE-----\nQUJDRA\n-----END CERTIFICATE-----\n",
       "failed reading cert pem: base64 decode error: Invalid padding"},
      {"caf\xe9\n",
       "failed reading cert pem: read_to_string error: stream did not contain valid "
       "UTF-8"},
  };
  for (auto& c : cases) {
    f.install_ca(c.text);
    auto thumb = certificate_thumbprint(f.crt);
    ASSERT_FALSE(thumb.ok());
    EXPECT_EQ(thumb.error(), c.error);
    auto check = check_certificate(f.folders(), f.tool("exit 0"));
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), c.error);
  }

  // A folder where the file should be is a read error, not a file without a certificate.
  std::filesystem::remove(f.crt);
  std::filesystem::create_directory(f.crt);
  auto check = check_certificate(f.folders(), f.tool("exit 0"));
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), "failed reading cert pem: read_to_string error: Is a directory");
}

TEST(RootCert, ListingMatchIgnoresWhiteSpaceAndCase) {
  const std::string t = "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567";
  EXPECT_TRUE(
      listing_names_thumbprint("Cert Hash(sha1): 0a 1b 2c 3d 4e 5f 60 71 82 93 a4 b5 c6 "
                               "d7 e8 f9 01 23 45 67\n",
                               "", t));
  EXPECT_TRUE(listing_names_thumbprint("",
                                       "0A1B2C3D4E5F60718293\xc2\xa0"
                                       "A4B5C6D7E8F901234567",
                                       t));
  EXPECT_FALSE(listing_names_thumbprint("nothing", "", t));
}

TEST(RootCert, CheckAsksBothStores) {
  struct Case {
    std::string script;
    std::string answer;
    // The tools that answer get the usual limit, however slow the machine. The hung one is cut
    // off, but only after it has had ample time to record how it was called.
    std::chrono::milliseconds limit = CertTool{}.query_limit;
  } cases[] = {
      {"[ \"$1\" = -user ] && echo \"$4\"; exit 0", "OK"},           // user store
      {"[ \"$1\" = -store ] && echo \"$3\" | tr A-F a-f", "OK"},     // machine store, lower case
      {"echo 'CertUtil: -store command FAILED'; exit 1", "NOT_OK"},  // neither
      {"sleep 30", "NOT_OK", 3s},                                    // hung tool, cut off
  };
  for (auto& c : cases) {
    Fixture f;
    const std::string thumb = f.thumbprint();
    CertTool tool = f.tool(c.script);
    tool.query_limit = c.limit;
    auto r = check_certificate(f.folders(), tool);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.answer) << c.script;
    // The two queries run side by side, so either may be recorded first.
    auto calls = read_file(f.calls);
    EXPECT_TRUE(calls == "-user -store root " + thumb + "\n-store root " + thumb + "\n" ||
                calls == "-store root " + thumb + "\n-user -store root " + thumb + "\n")
        << calls;
  }
}

// The user's store answers only once the machine's query has begun: asked one after the other,
// the user's query would wait out its limit and the answer would be "NOT_OK".
TEST(RootCert, CheckAsksBothStoresAtOnce) {
  Fixture f;
  const fs::path begun = f.exe / "machine-begun";
  CertTool tool = f.tool(
      "if [ \"$1\" = -user ]; then\n"
      "  while [ ! -e '" +
      begun.string() +
      "' ]; do sleep 0.01; done\n"
      "  echo \"$4\"\n"
      "else touch '" +
      begun.string() + "'; fi");
  f.thumbprint();
  auto r = check_certificate(f.folders(), tool);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "OK");
}

TEST(RootCert, CheckWithoutToolOrFile) {
  Fixture f;
  f.thumbprint();
  auto r = check_certificate(f.folders(), cert_tool_beside(f.exe));  // no tool there
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "NOT_OK");

  fs::remove_all(f.exe / "resources");
  LogCapture logs;
  auto missing = check_certificate(f.folders(), f.tool("exit 0"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "NOT_OK");
  EXPECT_TRUE(logs.has(log::Level::Warn, "CA certificate file not found at " + f.crt.string()));
  EXPECT_TRUE(fs::is_directory(f.crt.parent_path()));  // the folder is made all the same
  EXPECT_FALSE(fs::exists(f.calls));
}

// The answer asked as the program starts: each window's first check takes it instead of running
// the tool; a window's later checks, and every check once the stores changed, ask anew.
TEST(RootCert, EarlyAnswerServesEachWindowsFirstCheck) {
  Fixture f;
  f.thumbprint();
  CertTool tool = f.tool("[ \"$1\" = -user ] && echo \"$4\"; exit 0");
  const auto runs = [&] {
    const auto calls = read_file(f.calls);
    return std::count(calls.begin(), calls.end(), '\n');
  };
  EarlyRootCheck early;
  early.start(f.folders(), tool);
  struct Step {
    std::string window;
    bool forget_first = false;
    long runs_after;  // tool runs so far: two a check (both stores), the early one's included
  } steps[] = {
      {"main", false, 2},     // takes the early answer, waiting for it
      {"updater", false, 2},  // so does the other window starting with the program
      {"main", false, 4},     // a later check asks anew
      {"mini", true, 6},      // after an installation, even a first check asks anew
  };
  for (const auto& step : steps) {
    if (step.forget_first) early.forget();
    auto r = check_certificate(f.folders(), tool, &early, step.window);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "OK") << step.window;
    EXPECT_EQ(runs(), step.runs_after) << step.window;
  }
}

// An answer for another certificate, or none (no certificate at start), is never taken.
TEST(RootCert, EarlyAnswerOnlyForTheCertificateChecked) {
  for (const bool replaced : {true, false}) {
    Fixture f;
    if (replaced) f.thumbprint();
    CertTool tool = f.tool("[ \"$1\" = -user ] && echo \"$4\"; exit 0");
    EarlyRootCheck early;
    early.start(f.folders(), tool);
    early.take("nobody", "");  // waits until the early queries are done
    f.install_ca(testing::make_ca("Another Root").certificate_pem);
    const auto before = read_file(f.calls).size();
    auto r = check_certificate(f.folders(), tool, &early, "main");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "OK");
    EXPECT_GT(read_file(f.calls).size(), before) << (replaced ? "replaced" : "none at start");
  }
}

TEST(RootCert, InstallRunsTheToolWithTheFilePath) {
  Fixture f;
  f.install_ca(f.ca.certificate_pem);
  auto ok = install_certificate(f.folders(), f.tool("echo noise; echo more >&2; exit 0"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "OK");
  EXPECT_EQ(read_file(f.calls), "-user -addstore root " + f.crt.string() + "\n");

  struct Case {
    std::string script, error;
    std::chrono::milliseconds limit = CertTool{}.install_limit;  // only the hung tool meets it
  } cases[] = {
      {"exit 1", "certutil failed with exit code 1"},
      {"exit 200", "certutil failed with exit code 200"},
      {"sleep 30", "failed running certutil: timed out after 300 ms", 300ms},
  };
  for (auto& c : cases) {
    CertTool tool = f.tool(c.script);
    tool.install_limit = c.limit;
    auto r = install_certificate(f.folders(), tool);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  fs::remove(f.exe / "certutil");
  auto no_tool = install_certificate(f.folders(), cert_tool_beside(f.exe));
  ASSERT_FALSE(no_tool.ok());
  EXPECT_EQ(no_tool.error(), "failed running certutil: No such file or directory");
}

TEST(RootCert, InstallAndPathWithoutTheFile) {
  Fixture f;
  auto r = install_certificate(f.folders(), f.tool("exit 0"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "CA certificate file not found at " + f.crt.string());
  EXPECT_FALSE(fs::exists(f.calls));

  fs::remove_all(f.exe / "resources");
  auto path = get_certificate_path(f.folders());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (f.exe / "resources/certificates/ca.crt").string());
  EXPECT_TRUE(fs::is_directory(f.crt.parent_path()));
}

TEST(RootCert, AFolderThatCannotBeMadeIsAnError) {
  // A file where the folder should be stops even root.
  Fixture f;
  write_text((f.exe / "resources").string(), "a file, not a folder");
  for (auto r :
       {get_certificate_path(f.folders()), check_certificate(f.folders(), f.tool("exit 0")),
        install_certificate(f.folders(), f.tool("exit 0"))}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("failed creating directory, ", 0), 0u) << r.error();
  }
}

TEST(RootCert, EachPathFailureHasItsOwnText) {
  Fixture f;
  const CertTool tool = f.tool("exit 0");
  struct Case {
    void (*lose)(Folders&);
    std::string error;
  };
  const Case cases[] = {
      {testing::lose_exe_path, std::string("current_exe error: ") + testing::kExeUnreadable},
      {testing::lose_exe_folder, "failed get parent dir of exe"},
  };
  for (const auto& c : cases) {
    Folders folders = f.folders();
    c.lose(folders);
    for (auto r : {get_certificate_path(folders), check_certificate(folders, tool),
                   install_certificate(folders, tool)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(f.calls));  // the tool never ran
}

}  // namespace
}  // namespace velmora
