#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "fake_app.h"
#include "shell/app_config.h"
#include "shell/csp_hash.h"
#include "shell/embedded.h"

namespace velmora {
namespace {

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    put("/index.html", "<html>root</html>");
    put("/updater/index.html", "<html>updater</html>");
    put("/lobby/index.html", "<html>lobby</html>");
    put("/assets/index.abc123.js", "console.log(1)");
    put("/fonts/a b.woff2", "font");
    put("/mediapipe/wasm/vision.wasm", std::string("\0asm\1\0\0\0", 8));
    // In the table but not decompressible: treated as absent.
    table_.add("/broken.html", {kept_.emplace_back("not brotli at all"), 20});
  }
  void put(const std::string& path, const std::string& bytes) {
    table_.add(path, {kept_.emplace_back(compress(bytes)), bytes.size()});
  }
  std::string served(std::string_view request) {
    auto found = find_asset(table_, request);
    return found ? found->path : "(none)";
  }
  std::deque<std::string> kept_;
  AssetTable table_;
};

TEST_F(Assets, LookupOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/updater", "/updater/index.html"},
      {"/updater/", "/updater/index.html"},
      {"/updater/index.html", "/updater/index.html"},
      {"/lobby", "/lobby/index.html"},
      {"/session/42", "/index.html"},
      {"/session/celebrate/7", "/index.html"},
      {"/mini/42", "/index.html"},
      {"/fonts/a%20b.woff2", "/fonts/a b.woff2"},
      {"/fonts%2Fa%20b.woff2", "/fonts/a b.woff2"},
      {"/assets/index.abc123.js", "/assets/index.abc123.js"},
      {"/no/such/file.png", "/index.html"},
      {"/broken", "/index.html"},
      {"/broken.html", "/index.html"},
  };
  for (auto& [request, key] : cases) EXPECT_EQ(served(request), key) << request;
  EXPECT_EQ(find_asset(table_, "/updater/")->bytes, "<html>updater</html>");
}

TEST_F(Assets, WithoutAnIndexNothingIsFound) {
  AssetTable empty;
  EXPECT_FALSE(find_asset(empty, "/anything"));
}

TEST(AssetDecoding, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz"), "/%zz");
  EXPECT_EQ(percent_decode("%4"), "%4");
}

TEST(AssetDecoding, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/a.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/mediapipe/wasm/vision_wasm_internal.wasm", "application/wasm"},
      {"/a.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/builds/latest.json", "application/json"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/sounds/bell.MP3", "audio/mpeg"},
      {"/m.tflite", "application/octet-stream"},
  };
  for (auto& [path, type] : cases) EXPECT_EQ(mime_type(path, ""), type) << path;
  EXPECT_EQ(mime_type("/noext", "\x89PNG\r\n"), "image/png");
  EXPECT_EQ(mime_type("/noext", std::string("\0asm", 4)), "application/wasm");
  EXPECT_EQ(mime_type("/noext", "??"), "application/octet-stream");
}

TEST(AssetDecoding, ByteRanges) {
  struct Case {
    const char* header;
    uint64_t size;
    std::optional<std::pair<uint64_t, uint64_t>> range;
  };
  const Case cases[] = {
      {"bytes=0-99", 1000, std::pair<uint64_t, uint64_t>{0, 99}},
      {"bytes=500-", 1000, std::pair<uint64_t, uint64_t>{500, 999}},
      {"bytes=-100", 1000, std::pair<uint64_t, uint64_t>{900, 999}},
      {"bytes=-5000", 1000, std::pair<uint64_t, uint64_t>{0, 999}},
      {"bytes=900-5000", 1000, std::pair<uint64_t, uint64_t>{900, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5-1", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes=a-b", 1000, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
  };
  for (auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.header;
    if (r) {
      EXPECT_EQ(r->first, c.range->first) << c.header;
      EXPECT_EQ(r->last, c.range->second) << c.header;
    }
  }
}

TEST(ContentSecurityPolicy, ConfiguredPolicy) {
  const auto config = parse_app_config(embedded::app_config()).value();
  const std::string storage = "https://*.digitaloceanspaces.com https://storage.velmora.dev:9000";
  const std::string services =
      "https://dev-tunnel.velmora.app https://api.velmora.app https://dev.plavex.app "
      "https://api.plavex.app https://accounts.corvanti.com https://accounts-test.corvanti.com " +
      storage;
  EXPECT_EQ(base_csp(config, {"http://127.0.0.1:8787", "https://api.velmora.app"}),
            "default-src 'self' ipc: app://localhost asset:; "
            "img-src 'self' asset: asset://localhost data: blob: " +
                storage +
                "; "
                "media-src 'self' asset: asset://localhost data: blob: " +
                storage +
                "; "
                "font-src 'self' asset: data:; "
                "style-src 'self' 'unsafe-inline' asset:; "
                "script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' asset:; "
                "worker-src 'self' blob:; "
                "connect-src 'self' asset: blob: data: https: ws: wss: " +
                services + " http://127.0.0.1:8787");
}

TEST(ContentSecurityPolicy, PagesGetHashesAndAFreshNonce) {
  const std::string html =
      "<html><head><style>body{}</style><style media=\"x\">p{}</style><stylesheet/></head>"
      "<body><script>var a=1;</script><script type=\"module\" src=\"/a.js\"></script>"
      "<script type=\"application/json\">{}</script></body></html>";
  const auto scripts = inline_scripts(html);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "var a=1;");
  EXPECT_EQ(scripts[1], "{}");

  const std::vector<std::string> hashes = {csp_hash("console.log(1)"), csp_hash(scripts[0]),
                                           csp_hash(scripts[1])};
  const auto first = prepare_page(html, "script-src 'self'; style-src 'self' 'unsafe-inline'",
                                  hashes, *fresh_nonce());
  const auto second = prepare_page(html, "script-src 'self'; style-src 'self' 'unsafe-inline'",
                                   hashes, *fresh_nonce());
  EXPECT_NE(first.csp, second.csp);
  EXPECT_NE(first.html, second.html);

  const auto nonce = first.html.substr(first.html.find("nonce=\"") + 7, 24);
  EXPECT_EQ(first.csp, "script-src 'self' " + hashes[0] + " " + hashes[1] + " " + hashes[2] +
                           "; style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'");
  EXPECT_NE(first.html.find("<style nonce=\"" + nonce + "\">body{}"), std::string::npos);
  EXPECT_NE(first.html.find("<style nonce=\"" + nonce + "\" media=\"x\">"), std::string::npos);
  EXPECT_NE(first.html.find("<stylesheet/>"), std::string::npos);
}

TEST(ContentSecurityPolicy, NoNonceWithoutRandomBytes) {
  const auto nonce = fresh_nonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 24u);
  EXPECT_FALSE(fresh_nonce([](unsigned char*, int) { return 0; }));
  EXPECT_FALSE(fresh_nonce([](unsigned char*, int) { return -1; }));  // RAND_bytes' "not supported"
}

TEST(ContentSecurityPolicy, HashFormat) {
  // echo -n "" | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ContentSecurityPolicy, EmbeddedPagesCarryTheirHashes) {
  auto table = AssetTable::from_index(embedded::assets_index(), embedded::assets_blob()).value();
  auto page = find_asset(table, "/");
  ASSERT_TRUE(page);
  const auto hashes = table.csp_hashes(page->path);
  for (auto& script : inline_scripts(page->bytes))
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), csp_hash(script)), hashes.end());
  for (auto& path : table.paths()) {
    if (!path.ends_with(".js")) continue;
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), csp_hash(*table.get(path))), hashes.end())
        << path;
  }
}

#ifdef VELMORA_EMBEDS_WEB_BUILD
// The front-end's build writes the application page under every route without parameters, as
// 200.html and 404.html, and the crawler rules; the shell's own test page has none of them.
TEST(EmbeddedFrontEnd, EveryRouteHasItsOwnCopyOfThePage) {
  auto table = AssetTable::from_index(embedded::assets_index(), embedded::assets_blob()).value();
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  std::vector<std::pair<std::string, std::string>> served;  // request, the table's key
  for (std::string route : {"account", "achievement", "ai-test", "blocked", "developer", "lobby",
                            "main", "permission", "ranking", "updater"}) {
    const std::string key = "/" + route + "/index.html";
    for (const auto& request : {"/" + route, "/" + route + "/", key})
      served.emplace_back(request, key);
  }
  for (std::string name : {"200", "404"})
    for (const auto& request : {"/" + name, "/" + name + ".html"})
      served.emplace_back(request, "/" + name + ".html");
  for (auto& [request, key] : served) {
    auto found = find_asset(table, request);
    ASSERT_TRUE(found) << request;
    EXPECT_EQ(found->path, key) << request;
    EXPECT_EQ(table.csp_hashes(key), table.csp_hashes("/index.html")) << request;
    if (key != "/updater/index.html") {
      EXPECT_EQ(found->bytes, *page) << request;
      continue;
    }
    // The updater's page is an entry of its own: it opens with its own look in place of the
    // splash and loads its own script, not the application's.
    const std::string module = "<script type=\"module\" crossorigin src=\"";
    const auto entry = page->find(module);
    ASSERT_NE(entry, std::string::npos);
    const auto src = page->substr(entry, page->find('"', entry + module.size()) - entry);
    EXPECT_EQ(found->bytes.find(src), std::string::npos) << request;
    EXPECT_NE(found->bytes.find(module + "/_assets/updater-"), std::string::npos) << request;
    EXPECT_NE(found->bytes.find("<p>Checking for updates ...</p>"), std::string::npos) << request;
    EXPECT_EQ(found->bytes.find("Splash Screen"), std::string::npos) << request;
  }
  auto robots = find_asset(table, "/robots.txt");
  ASSERT_TRUE(robots);
  EXPECT_EQ(robots->path, "/robots.txt");
  EXPECT_EQ(robots->bytes, "User-agent: *\nDisallow:\n");
  EXPECT_EQ(mime_type(robots->path, robots->bytes), "text/plain");
}
#endif

TEST(AssetScope, OnlyTheProgramsFolders) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const auto sounds = dir.path() / "bin" / "sounds";
  fs::create_directories(sounds);
  fs::create_directories(dir.path() / "other");
  std::ofstream(sounds / "bell.mp3") << "x";
  std::ofstream(dir.path() / "other" / "secret.txt") << "x";
  fs::create_symlink(dir.path() / "other" / "secret.txt", sounds / "link.mp3");
  const std::vector<fs::path> roots = {sounds};

  EXPECT_TRUE(scoped_file((sounds / "bell.mp3").string(), roots).ok());
  EXPECT_TRUE(scoped_file((sounds / "bell%2Emp3").string(), roots).ok());
  for (auto refused :
       {(sounds / ".." / ".." / "other" / "secret.txt").string(),
        (sounds / "%2E%2E/%2E%2E/other/secret.txt").string(), (sounds / "link.mp3").string(),
        std::string("/etc/passwd"), std::string("relative/bell.mp3"),
        (sounds / "missing.mp3").string(), sounds.string()})
    EXPECT_FALSE(scoped_file(refused, roots).ok()) << refused;
  // A folder whose name merely starts like a root is outside it.
  fs::create_directories(dir.path() / "bin" / "sounds-evil");
  std::ofstream(dir.path() / "bin" / "sounds-evil" / "x.mp3") << "x";
  EXPECT_FALSE(scoped_file((dir.path() / "bin" / "sounds-evil" / "x.mp3").string(), roots).ok());
}

}  // namespace
}  // namespace velmora
