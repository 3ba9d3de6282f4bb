#include "shell/updater/updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/logging.h"
#include "shell/updater/minisign.h"
#include "shell/updater/version.h"
#include "updates_config.h"

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr std::string_view kLogTarget = "velmora_lib::updater";

// The host part of an http:// address is this machine.
bool loopback(std::string_view url) {
  url.remove_prefix(std::string_view("http://").size());
  const auto end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  if (authority.starts_with("[::1]")) return authority.size() == 5 || authority[5] == ':';
  const std::string_view host = authority.substr(0, authority.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

// Plain http:// is taken only when the settings say so, and then only from this machine (the
// local sandbox); nothing but http(s) ever is.
Result<void> transport_allowed(const UpdaterConfig& config, const std::string& url) {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://") && config.dangerous_insecure_transport && loopback(url)) return {};
  return fail(fmt::format("the update address {} is not allowed: use https", url));
}

// A request to `url` that keeps to the same rule wherever it is redirected: a feed or package
// moved to plain http elsewhere is never asked for, so no one on the way sees or withholds it.
http::Request update_request(const UpdaterConfig& config, const std::string& url) {
  http::Request request;
  request.url = url;
  request.check_address = [&config](const std::string& address) {
    return transport_allowed(config, address);
  };
  return request;
}

// The signed trusted comment must name the version the feed offers: otherwise an older signed
// package could be offered again as a newer version.
Result<void> signed_for_version(const Signature& signature, const std::string& version) {
  if (auto signed_version = trusted_comment_field(signature, "version")) {
    if (*signed_version == version) return {};
    return fail(fmt::format("the update package was signed for version {}, not {}", *signed_version,
                            version));
  }
  if (auto file = trusted_comment_field(signature, "file")) {
    const std::string name = fs::path(*file).filename().string();
    if (name.ends_with("-" + version + ".tar.gz")) return {};
    return fail(
        fmt::format("the update package was signed as {}, not as version {}", name, version));
  }
  return fail("the update signature names no version");
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Ensures the downloaded package goes, whatever happens after it was created.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

}  // namespace

Result<UpdaterConfig> parse_updater_config(const json& settings) {
  if (!settings.is_object()) return fail("the update settings are not an object");
  UpdaterConfig config;
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array())
    return fail("the update settings have no list of endpoints");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return fail("an update endpoint is not a text");
    if (!e.get<std::string>().empty()) config.endpoints.push_back(e.get<std::string>());
  }
  config.pubkey = optional_text(settings, "pubkey").value_or("");
  const auto insecure = settings.find("dangerousInsecureTransportProtocol");
  config.dangerous_insecure_transport =
      insecure != settings.end() && insecure->is_boolean() && insecure->get<bool>();
  return config;
}

Result<UpdaterConfig> built_in_updater_config() {
  const json settings = json::parse(kBuiltInUpdateSettings, nullptr, false);
  if (settings.is_discarded()) return fail("the built-in update settings are not valid JSON");
  return parse_updater_config(settings);
}

std::string_view feed_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update feed platform for this architecture"
#endif
}

json to_json(const Update& update) {
  json out = {{"version", update.version}, {"currentVersion", update.current_version}};
  if (update.date) out["date"] = *update.date;
  if (update.body) out["body"] = *update.body;
  return out;
}

Result<std::optional<Update>> read_feed(long status, std::string_view body,
                                        const std::string& current_version,
                                        std::string_view platform) {
  if (status == 204) return std::optional<Update>();
  if (status != 200)
    return fail(fmt::format("the update feed answered {}", http::status_text(status)));
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("the update feed is not valid JSON: {}", parsed.error()));
  const json& feed = *parsed;
  if (!feed.is_object()) return fail("the update feed is not a JSON object");
  const auto version_text = optional_text(feed, "version");
  if (!version_text) return fail("the update feed has no version");
  auto offered = parse_version(*version_text);
  if (!offered.ok()) return fail(fmt::format("the update feed's version is {}", offered.error()));
  auto current = parse_version(current_version);
  if (!current.ok()) return fail(fmt::format("the program's version is {}", current.error()));
  if (compare_versions(*offered, *current) <= 0) return std::optional<Update>();

  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[std::string(platform)].is_object())
    return fail(fmt::format("the update feed has no package for {}", platform));
  const json& package = (*platforms)[std::string(platform)];
  Update update;
  update.version = *version_text;
  update.current_version = current_version;
  update.date = optional_text(feed, "pub_date");
  update.body = optional_text(feed, "notes");
  const auto url = optional_text(package, "url");
  const auto signature = optional_text(package, "signature");
  if (!url || url->empty())
    return fail(fmt::format("the update feed's package for {} has no url", platform));
  if (!signature || signature->empty())
    return fail(fmt::format("the update feed's package for {} has no signature", platform));
  update.url = *url;
  update.signature = *signature;
  if (const auto size = package.find("size"); size != package.end()) {
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
      return fail(fmt::format("the update feed's package for {} has an invalid size", platform));
    update.max_size = std::min(size->get<std::uint64_t>(), kMaxPackageBytes);
  }
  return std::optional<Update>(std::move(update));
}

Updater::Updater(UpdaterConfig config, std::string current_version, InstallTarget target,
                 fs::path download_dir)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      target_(std::move(target)),
      download_dir_(std::move(download_dir)) {}

Result<std::optional<Update>> Updater::check() {
  if (config_.endpoints.empty()) return fail("no update feed is configured");
  std::string why;
  for (const auto& endpoint : config_.endpoints) {
    if (auto allowed = transport_allowed(config_, endpoint); !allowed.ok()) {
      why = allowed.error();
      continue;
    }
    http::Request request = update_request(config_, endpoint);
    request.headers = {{"Accept", "application/json"}};
    auto reply = http::send(request);
    if (!reply.ok()) {
      why = fmt::format("the update feed could not be reached: {}", reply.error());
      continue;
    }
    auto found = read_feed(reply->status, reply->body, current_version_);
    if (!found.ok()) {
      why = found.error();
      continue;
    }
    std::lock_guard lock(mutex_);
    pending_ = *found;
    return found;
  }
  log::error(kLogTarget, "Update check failed: {}", why);
  return fail(why);
}

Result<void> Updater::download_and_install(const ProgressHandler& on_progress) {
  Update update;
  {
    std::lock_guard lock(mutex_);
    if (installing_) return fail("an update is already being installed");
    if (!pending_) return fail("no update is available: check for updates first");
    update = *pending_;
    installing_ = true;
  }
  auto result = fetch_and_install(update, on_progress);
  std::lock_guard lock(mutex_);
  installing_ = false;
  if (result.ok()) {
    pending_.reset();
    log::info(kLogTarget, "Installed update {} in {}", update.version,
              target_.install_dir.string());
  } else {
    log::error(kLogTarget, "Update {} was not installed: {}", update.version, result.error());
  }
  return result;
}

Result<void> Updater::fetch_and_install(const Update& update, const ProgressHandler& on_progress) {
  // Everything that can be refused before a byte is downloaded is refused first: a signature not
  // made with the trusted key, or made for another version, costs no download.
  if (config_.pubkey.empty()) return fail("no update public key is configured");
  auto key = parse_public_key(config_.pubkey);
  if (!key.ok()) return fail(key.error());
  auto signature = parse_signature(update.signature);
  if (!signature.ok()) return fail(signature.error());
  if (auto trusted = verify_trusted_comment(*key, *signature); !trusted) return trusted;
  if (auto bound = signed_for_version(*signature, update.version); !bound) return bound;
  if (auto allowed = transport_allowed(config_, update.url); !allowed.ok()) return allowed;

  std::error_code ec;
  fs::create_directories(download_dir_, ec);
  // Written under a part name (never inherited by the child processes the program starts), then
  // flushed and named as the package that install_package unpacks.
  auto part = PartFile::create(download_dir_ / "velmora-update-", ".tar.gz.part", 0600, ec);
  if (ec)
    return fail(fmt::format("cannot write {}: {}", (download_dir_ / "velmora-update-").string(),
                            ec.message()));
  const RemoveOnExit package{part.path().substr(0, part.path().size() - std::strlen(".part"))};
  const auto cannot_write = [&](const std::error_code& error) {
    return fail(fmt::format("cannot write {}: {}", package.path.string(), error.message()));
  };

  const auto too_large = [&] {
    return fail(fmt::format("the update package is larger than {} bytes", update.max_size));
  };
  PackageVerifier verifier(*key, *signature);
  std::uint64_t received = 0;
  const http::Request request = update_request(config_, update.url);
  auto status = http::stream(
      request, {.on_head = [&](long code, std::optional<std::uint64_t> length) -> Result<void> {
                  if (code != 200) return fail(http::status_text(code));
                  if (length && *length > update.max_size) return too_large();
                  on_progress({{"event", "Started"},
                               {"contentLength", length ? json(*length) : json(nullptr)}});
                  return {};
                },
                .on_data = [&](std::string_view piece) -> Result<void> {
                  received += piece.size();
                  if (received > update.max_size) return too_large();
                  verifier.update(piece);
                  if (auto error = part.write(piece)) return cannot_write(error);
                  on_progress({{"event", "Progress"}, {"chunkLength", piece.size()}});
                  return {};
                },
                .cancelled = [] { return std::optional<std::string>(); }});
  if (!status.ok()) return fail(fmt::format("the update download failed: {}", status.error()));
  if (auto error = part.keep_as(package.path)) return cannot_write(error);
  on_progress({{"event", "Finished"}});

  if (auto verified = verifier.finish(); !verified.ok()) return verified;
  return install_package(package.path, target_);
}

}  // namespace velmora::updater
