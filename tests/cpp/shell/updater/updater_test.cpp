#include "shell/updater/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "fake_app.h"
#include "minisign_tool.h"
#include "package_writer.h"
#include "shell/updater/minisign.h"
#include "test_server.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velmora::updater::testing;

TEST(Feed, ReadsRepliesTable) {
  const std::string package =
      R"("platforms": {"linux-x86_64": {"url": "http://h/p.tar.gz", "signature": "c2ln"}})";
  struct Case {
    long status;
    std::string body;
    std::string error;           // empty: no error
    std::optional<json> update;  // the page's view of the update, when one is offered
  };
  const std::vector<Case> cases = {
      {204, "", "", std::nullopt},
      {200, R"({"version": "1.3.8", )" + package + "}", "", std::nullopt},
      {200, R"({"version": "1.3.7", )" + package + "}", "", std::nullopt},
      {200, R"({"version": "1.3.8-rc.1", )" + package + "}", "", std::nullopt},
      {200,
       R"({"version": "v1.4.0", "notes": "Faster", "pub_date": "2025-01-31T12:00:00Z", )" +
           package + "}",
       "",
       json{{"version", "v1.4.0"},
            {"currentVersion", "1.3.8"},
            {"date", "2025-01-31T12:00:00Z"},
            {"body", "Faster"}}},
      {200, R"({"version": "1.3.10", )" + package + "}", "",
       json{{"version", "1.3.10"}, {"currentVersion", "1.3.8"}}},
      // An older release for another machine does not make the feed wrong.
      {200, R"({"version": "1.0.0", "platforms": {}})", "", std::nullopt},
      {404, "", "the update feed answered 404 Not Found", std::nullopt},
      {500, "{}", "the update feed answered 500 Internal Server Error", std::nullopt},
      {200, "{\"version\": ", "the update feed is not valid JSON: ", std::nullopt},
      {200, "<html>", "the update feed is not valid JSON: ", std::nullopt},
      {200, "[]", "the update feed is not a JSON object", std::nullopt},
      {200, "{" + package + "}", "the update feed has no version", std::nullopt},
      {200, R"({"version": 2, )" + package + "}", "the update feed has no version", std::nullopt},
      {200, R"({"version": "two", )" + package + "}",
       "the update feed's version is invalid version \"two\"", std::nullopt},
      {200, R"({"version": "1.4.0"})", "the update feed has no package for linux-x86_64",
       std::nullopt},
      {200, R"({"version": "1.4.0", "platforms": {"windows-x86_64": {}}})",
       "the update feed has no package for linux-x86_64", std::nullopt},
      {200, R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
       "the update feed's package for linux-x86_64 has no url", std::nullopt},
      {200,
       R"({"version": "1.4.0", "platforms": {"linux-x86_64": {"url": "http://h/p", "signature": ""}}})",
       "the update feed's package for linux-x86_64 has no signature", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto read = read_feed(c.status, c.body, "1.3.8", "linux-x86_64");
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->has_value(), c.update.has_value());
    if (c.update) {
      EXPECT_EQ(to_json(**read), *c.update);
      EXPECT_EQ((*read)->url, "http://h/p.tar.gz");
      EXPECT_EQ((*read)->signature, "c2ln");
    }
  }
}

TEST(UpdaterSettings, BuiltInSettingsNameTheSandboxFeed) {
  auto config = built_in_updater_config();
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->endpoints.size(), 1u);
  EXPECT_TRUE(config->endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_TRUE(config->dangerous_insecure_transport);
  // setup makes the development key; its public half is what this build trusts.
  EXPECT_TRUE(parse_public_key(config->pubkey).ok());

  EXPECT_FALSE(parse_updater_config(json::array()).ok());
  EXPECT_FALSE(parse_updater_config(json{{"endpoints", "x"}}).ok());
  EXPECT_FALSE(parse_updater_config(json{{"endpoints", {1}}}).ok());
  auto minimal = parse_updater_config(json{{"endpoints", {"https://u/latest.json"}}});
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal->dangerous_insecure_transport);
  EXPECT_EQ(minimal->pubkey, "");
}

constexpr const char* kSignedFor140 = "timestamp:1700000000\tfile:velmora-1.4.0.tar.gz";

// A feed and download server on 127.0.0.1 with a signed package, and an installation to update.
class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_key(tmp.path(), "release");
    install = {tmp.path() / "opt" / "velmora", "velmora"};
    fs::create_directories(install.install_dir);
    write_text(install.install_dir / "velmora", "1.3.8");

    package_file = tmp.path() / "velmora-1.4.0.tar.gz";
    write_package(package_file, {{"velmora", "1.4.0", AE_IFREG, 0755},
                                 {"resources/notes.txt", std::string(200000, 'n')}});
    package = read_file(package_file);
    signature = sign(key, package_file, false, kSignedFor140);

    http.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = feed_status;
      res.set_content(feed_body(), "application/json");
    });
    http.server.Get("/broken.json",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    http.server.Get("/velmora-1.4.0.tar.gz",
                    [this](const httplib::Request&, httplib::Response& res) {
                      std::lock_guard lock(mutex);
                      ++package_requests;
                      if (package_status != 200) {
                        res.status = package_status;
                        return;
                      }
                      res.set_content(package, "application/gzip");
                    });
    // The package without a length: chunked, so only the bytes themselves tell its size.
    http.server.Get(
        "/chunked/velmora-1.4.0.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
          res.set_chunked_content_provider("application/gzip", [this](size_t offset,
                                                                      httplib::DataSink& sink) {
            std::lock_guard lock(mutex);
            if (offset >= package.size()) {
              sink.done();
            } else {
              sink.write(package.data() + offset, std::min<size_t>(16384, package.size() - offset));
            }
            return true;
          });
        });
    // Moved on this machine, and moved to plain http on another host (127.0.0.2 stands in for
    // one: it is not this machine's address by the updater's rule).
    http.server.Get("/moved/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(base() + "/latest.json");
    });
    http.server.Get("/away/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(elsewhere_base() + "/latest.json");
    });
    http.server.Get("/away/velmora-1.4.0.tar.gz",
                    [this](const httplib::Request&, httplib::Response& res) {
                      res.set_redirect(elsewhere_base() + "/velmora-1.4.0.tar.gz");
                    });
    http.start();
    elsewhere.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      elsewhere_requests.push_back(req.path);
      res.set_content(req.path.ends_with(".json") ? feed_body() : package, "text/plain");
    });
    elsewhere.start("127.0.0.2");
  }

  std::string base() const { return http.base(); }
  std::string elsewhere_base() const { return elsewhere.base(); }

  std::string feed_body() {
    json platform = {{"url", base() + package_path}, {"signature", base64_encode(signature)}};
    if (feed_size) platform["size"] = *feed_size;
    return json{{"version", feed_version},
                {"notes", "Sandbox update"},
                {"pub_date", "2025-01-31T12:00:00Z"},
                {"platforms", {{"linux-x86_64", platform}}}}
        .dump();
  }

  UpdaterConfig config(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty()) endpoints = {base() + "/latest.json"};
    return {endpoints, base64_encode(key.public_text()), true};
  }

  Updater make(UpdaterConfig c) {
    return Updater(std::move(c), "1.3.8", install, tmp.path() / "downloads");
  }

  std::vector<json> events;
  ProgressHandler record() {
    return [this](const json& e) { events.push_back(e); };
  }

  bool download_dir_empty() {
    const auto dir = tmp.path() / "downloads";
    return !fs::exists(dir) || fs::is_empty(dir);
  }

  velmora::testing::TempDir tmp;
  ToolKey key;
  InstallTarget install;
  fs::path package_file;
  std::mutex mutex;  // guards what the server answers
  std::string package, signature;
  int feed_status = 200;
  std::string feed_version = "1.4.0";
  std::optional<std::uint64_t> feed_size;
  std::string package_path = "/velmora-1.4.0.tar.gz";  // on the feed's server
  int package_status = 200;
  int package_requests = 0;
  std::vector<std::string> elsewhere_requests;
  // Last, so that they stop before what their handlers use goes.
  velmora::testing::TestServer http;
  velmora::testing::TestServer elsewhere;
};

TEST_F(UpdaterFlow, ChecksDownloadsVerifiesAndInstalls) {
  auto updater = make(config());
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(to_json(**found), (json{{"version", "1.4.0"},
                                    {"currentVersion", "1.3.8"},
                                    {"date", "2025-01-31T12:00:00Z"},
                                    {"body", "Sandbox update"}}));

  auto installed = updater.download_and_install(record());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(install.executable_path()), "1.4.0");
  EXPECT_EQ(read_file(install.install_dir / "resources" / "notes.txt").size(), 200000u);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"contentLength", package.size()}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_TRUE(download_dir_empty());

  // The update is used up: installing again needs a new check.
  EXPECT_EQ(updater.download_and_install(record()).error(),
            "no update is available: check for updates first");
}

TEST_F(UpdaterFlow, RefusesPackagesThatDoNotVerify) {
  const auto other = make_key(tmp.path(), "other");
  struct Case {
    std::string name;
    std::function<void()> tamper;
    std::string error;
  };
  const std::string good_signature = signature;
  const std::string good_package = package;
  const std::vector<Case> cases = {
      {"flipped byte", [&] { package[package.size() / 2] ^= 0x20; },
       "the update's signature does not match the downloaded package"},
      {"wrong key id", [&] { signature = sign(other, package_file); },
       "the update was signed with key "},
      {"bad global signature",
       [&] {
         signature.replace(signature.find("timestamp:1700000000"), 20, "timestamp:1700000099");
       },
       "the update signature's trusted comment is not signed by the trusted key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      package = good_package;
      signature = good_signature;
      c.tamper();
    }
    auto updater = make(config());
    auto found = updater.check();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto installed = updater.download_and_install(record());
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
    EXPECT_TRUE(download_dir_empty());
  }
}

// An older signed package offered again as a newer version is refused before it is downloaded:
// the signed trusted comment names the version it was made for.
TEST_F(UpdaterFlow, ASignatureIsBoundToTheOfferedVersion) {
  struct Case {
    std::string feed_version;
    std::string comment;
    std::string error;  // empty: installed
  };
  const std::vector<Case> cases = {
      {"9.9.9", kSignedFor140,
       "the update package was signed as velmora-1.4.0.tar.gz, not as version 9.9.9"},
      {"1.4.0", "timestamp:1700000000\tfile:/build/out/velmora-1.4.0.tar.gz", ""},
      {"1.4.0", "timestamp:1700000000\tversion:1.4.0", ""},
      {"9.9.9", "timestamp:1700000000\tversion:1.4.0\tfile:velmora-9.9.9.tar.gz",
       "the update package was signed for version 1.4.0, not 9.9.9"},
      {"1.4.0", "timestamp:1700000000\tfile:velmora-11.4.0.tar.gz",
       "the update package was signed as velmora-11.4.0.tar.gz, not as version 1.4.0"},
      {"1.4.0", "timestamp:1700000000", "the update signature names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed_version + " " + c.comment);
    fs::remove_all(install.install_dir);
    fs::create_directories(install.install_dir);
    write_text(install.executable_path(), "1.3.8");
    {
      std::lock_guard lock(mutex);
      feed_version = c.feed_version;
      signature = sign(key, package_file, false, c.comment);
      package_requests = 0;
    }
    auto updater = make(config());
    auto found = updater.check();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto installed = updater.download_and_install(record());
    if (c.error.empty()) {
      EXPECT_TRUE(installed.ok()) << installed.error();
      EXPECT_EQ(read_file(install.executable_path()), "1.4.0");
      continue;
    }
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
    std::lock_guard lock(mutex);
    EXPECT_EQ(package_requests, 0);
  }
}

// A signature not made with the trusted key, legacy or not, costs no download; a package larger
// than the feed says (or than the ceiling) is cut off while it streams.
TEST_F(UpdaterFlow, ForgedSignaturesAndOversizedPackagesAreRefusedEarly) {
  const auto other = make_key(tmp.path(), "forger");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    {
      std::lock_guard lock(mutex);
      signature = sign(other, package_file, legacy, kSignedFor140);
      // The forger's key id copied in: only the signatures can tell.
      const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
      };
      auto forged = lines(signature);
      auto raw = base64_decode(forged[1]).value();
      const auto trusted = lines(sign(key, package_file, legacy, kSignedFor140));
      const auto trusted_raw = base64_decode(trusted[1]).value();
      raw.replace(2, 8, trusted_raw.substr(2, 8));
      forged[1] = base64_encode(raw);
      signature = forged[0] + "\n" + forged[1] + "\n" + forged[2] + "\n" + forged[3] + "\n";
      package_requests = 0;
    }
    auto updater = make(config());
    ASSERT_TRUE(updater.check().ok());
    auto installed = updater.download_and_install(record());
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(),
              "the update signature's trusted comment is not signed by the trusted key");
    std::lock_guard lock(mutex);
    EXPECT_EQ(package_requests, 0);
  }

  {
    std::lock_guard lock(mutex);
    signature = sign(key, package_file, false, kSignedFor140);
    feed_size = package.size() - 1;
  }
  events.clear();
  auto updater = make(config());
  ASSERT_TRUE(updater.check().ok());
  auto installed = updater.download_and_install(record());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), fmt::format("the update download failed: the update package is "
                                           "larger than {} bytes",
                                           package.size() - 1));
  EXPECT_TRUE(events.empty());  // refused at the announced length, before any byte
  EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
  EXPECT_TRUE(download_dir_empty());

  // Sent without a length, the package is cut off once its bytes pass the feed's size.
  {
    std::lock_guard lock(mutex);
    package_path = "/chunked/velmora-1.4.0.tar.gz";
  }
  events.clear();
  auto unannounced = make(config());
  ASSERT_TRUE(unannounced.check().ok());
  installed = unannounced.download_and_install(record());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), fmt::format("the update download failed: the update package is "
                                           "larger than {} bytes",
                                           package.size() - 1));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"contentLength", nullptr}}));
  EXPECT_NE(events.back(), (json{{"event", "Finished"}}));
  EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
  EXPECT_TRUE(download_dir_empty());

  // The ceiling holds whatever the feed says.
  {
    std::lock_guard lock(mutex);
    feed_size = kMaxPackageBytes * 4;
  }
  auto read = read_feed(200, feed_body(), "1.3.8", "linux-x86_64");
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->max_size, kMaxPackageBytes);
}

// Plain http is for the local sandbox: a feed or a package elsewhere needs https, also when the
// settings allow http.
TEST_F(UpdaterFlow, PlainHttpOnlyFromThisMachine) {
  for (const std::string address :
       {"http://example.com/latest.json", "http://127.0.0.1.evil.net/latest.json",
        "http://127.0.0.1@evil.net/latest.json", "http://127.0.0.1:1@evil.net/latest.json",
        "http://[::1].evil.net/latest.json"}) {
    auto refused = make(config({address})).check();
    ASSERT_FALSE(refused.ok()) << address;
    EXPECT_EQ(refused.error(), "the update address " + address + " is not allowed: use https");
  }
  EXPECT_TRUE(make(config({base() + "/latest.json"})).check().ok());
  EXPECT_TRUE(make(config({"http://localhost:" + std::to_string(http.port()) + "/latest.json"}))
                  .check()
                  .ok());
}

// A redirect is held to the same rule as the address it came from: the feed or the package moved
// to plain http on another host is never asked for there, and nothing is installed.
TEST_F(UpdaterFlow, RedirectsKeepToTheTransportRule) {
  auto moved = make(config({base() + "/moved/latest.json"})).check();
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(moved->has_value());

  auto away = make(config({base() + "/away/latest.json"})).check();
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error(), "the update feed could not be reached: the update address " +
                              elsewhere_base() + "/latest.json is not allowed: use https");

  {
    std::lock_guard lock(mutex);
    package_path = "/away/velmora-1.4.0.tar.gz";
  }
  auto updater = make(config());
  ASSERT_TRUE(updater.check().ok());
  auto installed = updater.download_and_install(record());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "the update download failed: the update address " +
                                   elsewhere_base() +
                                   "/velmora-1.4.0.tar.gz is not allowed: use https");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
  EXPECT_TRUE(download_dir_empty());
  std::lock_guard lock(mutex);
  EXPECT_EQ(elsewhere_requests, std::vector<std::string>{});
}

TEST_F(UpdaterFlow, CheckErrorsAndFallbackEndpoints) {
  // The first feed fails, the second answers.
  auto updater = make(config({base() + "/broken.json", base() + "/latest.json"}));
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->has_value());

  auto broken = make(config({base() + "/broken.json"})).check();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "the update feed answered 500 Internal Server Error");

  auto unreachable = make(config({"http://127.0.0.1:1/latest.json"})).check();
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("the update feed could not be reached: "))
      << unreachable.error();

  auto plain = config();
  plain.dangerous_insecure_transport = false;
  auto refused = make(plain).check();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the update address " + base() + "/latest.json is not allowed: use https");

  EXPECT_EQ(make(UpdaterConfig{}).check().error(), "no update feed is configured");

  {
    std::lock_guard lock(mutex);
    feed_status = 204;
  }
  auto none = make(config()).check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(UpdaterFlow, InstallNeedsACheckedUpdateAKeyAndAPackage) {
  auto unchecked = make(config());
  EXPECT_EQ(unchecked.download_and_install(record()).error(),
            "no update is available: check for updates first");

  auto keyless_config = config();
  keyless_config.pubkey.clear();
  auto keyless = make(keyless_config);
  ASSERT_TRUE(keyless.check().ok());
  EXPECT_EQ(keyless.download_and_install(record()).error(), "no update public key is configured");

  {
    std::lock_guard lock(mutex);
    package_status = 404;
  }
  auto updater = make(config());
  ASSERT_TRUE(updater.check().ok());
  EXPECT_EQ(updater.download_and_install(record()).error(),
            "the update download failed: 404 Not Found");
  EXPECT_TRUE(events.empty());  // nothing started
  EXPECT_EQ(read_file(install.executable_path()), "1.3.8");
  EXPECT_TRUE(download_dir_empty());
}

// The package being downloaded is open while the program may start other processes (the
// registry tool, speech): its descriptor must not be inherited by them.
TEST_F(UpdaterFlow, TheDownloadIsNotInheritedByChildProcesses) {
  auto updater = make(config());
  ASSERT_TRUE(updater.check().ok());
  int package_descriptors = 0;
  bool inherited = false;
  const auto inspect = [&](const json& event) {
    if (event["event"] != "Progress") return;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = fs::read_symlink(entry.path(), ec);
      if (ec || target.filename().string().find("velmora-update-") != 0) continue;
      ++package_descriptors;
      const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
      inherited |= flags < 0 || (flags & FD_CLOEXEC) == 0;
    }
  };
  ASSERT_TRUE(updater.download_and_install(inspect).ok());
  EXPECT_GT(package_descriptors, 0);
  EXPECT_FALSE(inherited);
  EXPECT_TRUE(download_dir_empty());
}

}  // namespace
}  // namespace velmora::updater
