#include "online/tracks.h"

#include <fmt/format.h>

#include <system_error>

#include "base/config.h"
#include "base/events.h"
#include "base/files.h"
#include "base/http.h"
#include "online/web_service.h"

namespace velmora::online {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// "HTTP {}: {}", or the parsed body of a successful product API reply.
Result<json> product_api_call(const std::string& method, const std::string& path,
                              const std::string& token) {
  http::Request request;
  request.method = method;
  request.url = config_value("VITE_API_URL") + path;
  request.headers.emplace_back("Content-Type", "application/json");
  request.bearer = token;
  auto reply = fetch(request, "Request error: ", "Read error: ");
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status))
    return fail(fmt::format("HTTP {}: {}", http::status_text(reply->status), reply->body));
  return parse_json(reply->body, "JSON parse error: ");
}

Result<fs::path> music_folder(App& app) {
  auto folder = audio_dir(app);
  if (!folder) return folder;
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(fmt::format("Dir error: {}", error.message()));
  return folder;
}

void mark_downloaded(json& track, const fs::path& folder) {
  if (!track.is_object()) return;
  bool downloaded = false;
  auto filename = track.find("filename");
  if (filename != track.end() && filename->is_string()) {
    const auto& name = filename->get_ref<const std::string&>();
    std::error_code error;
    downloaded = is_plain_file_name(name) && fs::exists(folder / name, error);
  }
  track["downloaded"] = downloaded;
}

std::optional<std::string> download_url(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (auto url = reply.find("url"); url != reply.end() && url->is_string())
    return url->get<std::string>();
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  if (auto url = data->find("url"); url != data->end() && url->is_string())
    return url->get<std::string>();
  return std::nullopt;
}

// Streams the download address into a part file, then gives it the track's name.
Result<void> fetch_track_file(App& app, const std::string& url, const fs::path& folder,
                              const fs::path& target, std::int64_t track_id) {
  std::optional<PartFile> file;
  std::optional<std::string> refused_body;  // the body of a reply outside 2xx
  long status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  bool head = false;
  bool handler_failed = false;

  http::Request request;
  request.url = url;
  http::StreamHandlers handlers{
      .on_head = [&](long reply_status, std::optional<std::uint64_t> length) -> Result<void> {
        head = true;
        status = reply_status;
        if (!is_success(status)) {
          refused_body.emplace();
          return {};
        }
        total = length;
        // A fresh name of its own in the music folder, so two downloads of one track never
        // write into the same file and a broken download never sits under the track's name.
        std::error_code error;
        auto created = PartFile::create(folder / ".download-", "", 0600, error);
        if (error) {
          handler_failed = true;
          return fail(fmt::format("Write create error: {}", error.message()));
        }
        file.emplace(std::move(created));
        return {};
      },
      .on_data = [&](std::string_view piece) -> Result<void> {
        if (refused_body) {
          refused_body->append(piece);
          return {};
        }
        if (auto error = file->write(piece)) {
          handler_failed = true;
          return fail(fmt::format("Write error: {}", error.message()));
        }
        downloaded += piece.size();
        app.emit_via_main(events::kDownloadProgress,
                          events::TrackDownloadProgress{track_id, downloaded, total});
        return {};
      },
      .cancelled = {}};

  auto streamed = http::stream(request, handlers);
  if (refused_body) {
    return fail(fmt::format("Download HTTP {} for {}: {}", http::status_text(status), url,
                            streamed ? *refused_body : std::string()));
  }
  if (!streamed) {
    if (handler_failed) return fail(streamed.error());
    return fail(fmt::format(
        "{}{}", head ? "Stream read error: " : "Download request error: ", streamed.error()));
  }
  if (auto error = file->keep_as(target))
    return fail(fmt::format("Write error: {}", error.message()));
  return {};
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string track_file_name(std::string_view url) {
  url = url.substr(0, url.find('?'));
  auto slash = url.rfind('/');
  auto name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return is_plain_file_name(name) ? std::string(name) : std::string();
}

Result<fs::path> audio_dir(App& app) {
  auto exe =
      exe_folder(app.folders(), "Cannot get current exe: ", "Cannot resolve current exe parent");
  if (!exe) return exe;
  return *exe / "audio";
}

Result<json> get_tracks(App& app) {
  auto token = get_access_token(app);
  if (!token) return fail(token.error());
  auto tracks = product_api_call("GET", "/api/v1/tracks", *token);
  if (!tracks) return tracks;
  auto folder = music_folder(app);
  if (!folder) return fail(folder.error());

  json* list = nullptr;
  if (tracks->is_array()) {
    list = &*tracks;
  } else if (tracks->is_object()) {
    if (auto data = tracks->find("data"); data != tracks->end() && data->is_array()) list = &*data;
  }
  if (list) {
    for (auto& track : *list) mark_downloaded(track, *folder);
  }
  return tracks;
}

Result<std::string> download_track(App& app, std::int64_t track_id) {
  auto folder = music_folder(app);
  if (!folder) return fail(folder.error());
  auto token = get_access_token(app);
  if (!token) return fail(token.error());
  auto reply = product_api_call("POST", fmt::format("/api/v1/track/{}", track_id), *token);
  if (!reply) return fail(reply.error());

  auto url = download_url(*reply);
  if (!url) return fail("No url field in response");
  auto name = track_file_name(*url);
  if (name.empty()) return fail("Cannot extract filename from URL");
  const auto target = *folder / name;

  if (auto fetched = fetch_track_file(app, *url, *folder, target, track_id); !fetched)
    return fail(fetched.error());
  return target.string();
}

}  // namespace velmora::online
