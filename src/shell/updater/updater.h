#pragma once
// The signed-update facility behind the pages' `plugin:updater|check` and
// `plugin:updater|download_and_install`.
//
// The feed is a JSON object at each configured address:
//   {"version": "1.4.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/velmora-1.4.0.tar.gz",
//                                   "signature": "<base64 of the package's .minisig file>",
//                                   "size": 12345678}}}
// A reply 204 (No Content) means that there is no update. An update is offered when its version
// follows the running one; its package (see package.h) is installed only when its minisign
// signature verifies with the configured public key and its trusted comment names that version
// (a field "version:1.4.0", or "file:" with a name ending in "-1.4.0.tar.gz"), so that an older
// signed package cannot be replayed under a newer version. `size` (optional) bounds the download,
// which never exceeds kMaxPackageBytes.
//
// Both calls block on the network: run them on a runtime worker, never on the UI thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/updater/package.h"

namespace velmora::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses, tried in order
  std::string pubkey;                  // base64 of a minisign public key file
  // Accept plain http:// addresses of this machine (the local sandbox); others need https.
  bool dangerous_insecure_transport = false;
};

// The largest package the updater downloads, whatever the feed says.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

// Reads the update settings: {"endpoints": [...], "pubkey": "...",
// "dangerousInsecureTransportProtocol": bool}.
Result<UpdaterConfig> parse_updater_config(const nlohmann::json& settings);

// The settings this build was made with (config/updates.json, with the feed address and the
// public key given when the program was configured).
Result<UpdaterConfig> built_in_updater_config();

// This machine's key in the feed's `platforms`, e.g. "linux-x86_64".
std::string_view feed_platform();

struct Update {
  std::string version;  // as the feed names it
  std::string current_version;
  std::optional<std::string> date;            // the feed's `pub_date`
  std::optional<std::string> body;            // the feed's `notes`
  std::string url;                            // of the package
  std::string signature;                      // base64 of the package's signature file
  std::uint64_t max_size = kMaxPackageBytes;  // the feed's `size`, within the ceiling
};

// The page's view of an update: {version, currentVersion, date?, body?}.
nlohmann::json to_json(const Update& update);

// Reads one feed reply: no update (204, or a version that does not follow `current_version`),
// the update, or what is wrong with the reply.
Result<std::optional<Update>> read_feed(long status, std::string_view body,
                                        const std::string& current_version,
                                        std::string_view platform = feed_platform());

// A payload of `updater://download`: {event: "Started", contentLength: n | null}, then
// {event: "Progress", chunkLength: n} for each piece, then {event: "Finished"}.
using ProgressHandler = std::function<void(const nlohmann::json& payload)>;

class Updater {
 public:
  // `download_dir` holds a package while it is downloaded and checked.
  Updater(UpdaterConfig config, std::string current_version, InstallTarget target,
          std::filesystem::path download_dir);

  // Asks the feed; the update found (or none) is remembered for download_and_install.
  Result<std::optional<Update>> check();

  // Downloads the update found by the last check, verifies its signature and installs it. The
  // program should then be restarted into `target().executable_path()`.
  Result<void> download_and_install(const ProgressHandler& on_progress);

  const InstallTarget& target() const { return target_; }

 private:
  Result<void> fetch_and_install(const Update& update, const ProgressHandler& on_progress);

  const UpdaterConfig config_;
  const std::string current_version_;
  const InstallTarget target_;
  const std::filesystem::path download_dir_;
  std::mutex mutex_;  // guards the two below
  std::optional<Update> pending_;
  bool installing_ = false;
};

}  // namespace velmora::updater
