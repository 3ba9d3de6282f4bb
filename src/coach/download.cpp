#include "coach/download.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "base/config.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/stored_token.h"
#include "coach/model.h"
#include "coach/text.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

constexpr size_t kReceiveBuffer = 512 * 1024;

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string status_error(long status, const std::string& file_type, const std::string& body) {
  switch (status) {
    case 403:
      return fmt::format("Access denied (403). You don't have permission to download this {} file.",
                         file_type);
    case 404:
      return fmt::format("File not found (404). The {} file is not available on the server.",
                         file_type);
    case 500:
      return fmt::format("Server error (500). Failed to download {} file from server.", file_type);
    case 502:
    case 503:
    case 504:
      return fmt::format(
          "Server unavailable ({}). Unable to download {} file. Please try again later.", status,
          file_type);
    default: {
      const auto reason = http::reason_phrase(status);
      return fmt::format("Download failed with HTTP {} {} for {}: {}", status,
                         reason.empty() ? "<unknown status code>" : reason, file_type, body);
    }
  }
}

// One folder name: not ".", "..", and no separator, drive colon or NUL.
bool single_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

}  // namespace

nlohmann::json model_download_progress(const DownloadStep& s, uint64_t downloaded,
                                       std::optional<uint64_t> total) {
  nlohmann::json p = {{"modelId", s.model_id},
                      {"fileType", s.file_type},
                      {"downloaded", downloaded},
                      {"total", nullptr},
                      {"downloadedMB", mebibytes(downloaded)},
                      {"step", s.step},
                      {"totalSteps", s.total_steps}};
  if (total) {
    p["total"] = *total;
    const double percent = static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0;
    p["percent"] = std::isfinite(percent) ? nlohmann::json(percent) : nlohmann::json(nullptr);
    p["totalMB"] = mebibytes(*total);
  }
  return p;
}

void CancelFlag::request_cancel() {
  std::lock_guard lock(mutex_);
  value_ = true;
  log::info(kAgentTarget, "Model download cancellation requested");
}

Result<void> download_model_file(App& app, const std::string& url, const fs::path& dest_path,
                                 const DownloadStep& step, CancelFlag& cancel) {
  const std::string cancelled_text = "Download cancelled by user";
  std::optional<long> status;
  std::optional<uint64_t> total;
  uint64_t downloaded = 0;
  std::optional<PartFile> file;
  std::string error_body;
  bool ours = false;  // the error came from our own handler, not from the transfer

  http::StreamHandlers handlers;
  handlers.on_head = [&](long s, std::optional<uint64_t> length) -> Result<void> {
    status = s;
    if (s < 200 || s > 299) return {};
    total = length;
    std::error_code error;
    auto part =
        PartFile::create(dest_path.parent_path() / ("." + dest_path.filename().string() + "."),
                         ".part", 0644, error);
    if (error) {
      ours = true;
      return fail(fmt::format("Write create error: {}", os_error(error.value())));
    }
    file.emplace(std::move(part));
    return {};
  };
  handlers.on_data = [&](std::string_view piece) -> Result<void> {
    if (!file) {  // the body of a refusal, kept for its error text
      error_body.append(piece);
      return {};
    }
    ours = true;
    if (cancel.get()) return fail(cancelled_text);
    if (auto error = file->write(piece))
      return fail(fmt::format("Write error: {}", os_error(error.value())));
    ours = false;
    downloaded += piece.size();
    app.emit_via_main("model-download-progress", model_download_progress(step, downloaded, total));
    return {};
  };
  handlers.cancelled = [&]() -> std::optional<std::string> {
    if (status && !file) return std::nullopt;  // reading a refusal's body
    if (!cancel.get()) return std::nullopt;
    ours = true;
    return cancelled_text;
  };

  http::Request request;
  request.url = url;
  // A large receive buffer: far fewer reads for a model file of gigabytes.
  request.buffer_size = kReceiveBuffer;
  auto r = http::stream(request, handlers);
  if (!r) {
    if (ours) return fail(r.error());
    if (!status) return fail("Download request error: " + r.error());
    // A refusal whose body broke off is told by its status, with no body.
    if (!file) return fail(status_error(*status, step.file_type, ""));
    // The cancel request is read before the broken piece, as before any other.
    if (cancel.get()) return fail(cancelled_text);
    return fail("Stream read error: " + r.error());
  }
  if (!file) return fail(status_error(*status, step.file_type, utf8_lossy(error_body)));
  if (auto error = file->keep_as(dest_path))
    return fail(fmt::format("Write error: {}", os_error(error.value())));
  return {};
}

Result<std::string> download_model(App& app, int64_t model_id, CancelFlag& cancel) {
  cancel.set(false);
  auto models = models_folder(app.folders());
  if (!models) return fail(models.error());
  std::error_code ec;
  fs::create_directories(*models, ec);
  if (ec) return fail(fmt::format("Dir error: {} (os error {})", ec.message(), ec.value()));
  auto token = stored_token(app.store(), EmptyToken::Sent);
  if (!token) return fail(token.error());

  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/models/{}", config_value("VITE_API_URL"), model_id);
  request.headers = {{"Content-Type", "application/json"}};
  request.bearer = *token;
  auto reply = http::send(request);
  if (!reply) return fail("Request error: " + reply.error());
  const std::string body = reply->text();
  switch (const long s = reply->status; s) {
    case 401:
    case 403:
      return fail(fmt::format("Authentication error ({}). Please check your credentials.", s));
    case 404:
      return fail("Model not found (404). The requested model may not exist.");
    case 500:
      return fail("Server error (500). Failed to retrieve model information from server.");
    case 502:
    case 503:
    case 504:
      return fail(fmt::format("Server unavailable ({}). Please try again later.", s));
    default:
      if (s < 200 || s > 299) {
        const auto reason = http::reason_phrase(s);
        return fail(fmt::format("HTTP error {} {}: {}", s,
                                reason.empty() ? "<unknown status code>" : reason, body));
      }
  }

  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("JSON parse error: {}", parsed.error()));
  const nlohmann::json& info = *parsed;
  if (!info.is_object() || !info.contains("data")) return fail("No data field in response");
  const auto& data = info["data"];
  auto text_in = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto filename = text_in(data, "filename");
  if (!filename) return fail("No filename field in response");
  auto url = text_in(data, "url");
  if (!url) url = text_in(info, "url");
  if (!url) return fail("No url field in response");
  const auto tokenizer = text_in(data, "tokenizer");
  if (!tokenizer) return fail("No tokenizer URL in response");
  log::info(kAgentTarget, "Model URL from API: {}", *url);
  log::info(kAgentTarget, "Tokenizer URL from API: {}", *tokenizer);
  log::info(kAgentTarget, "Filename: {}", *filename);

  // The folder part is the text before the first "/", the file part the text
  // after the last; each must be one plain name so nothing lands outside
  // the models folder.
  const std::string folder = filename->substr(0, filename->find('/'));
  const std::string file = filename->substr(filename->rfind('/') + 1);
  if (!single_name(folder)) return fail("Invalid filename format");
  const fs::path model_dir = *models / folder;
  fs::create_directories(model_dir, ec);
  if (ec) return fail(fmt::format("Dir error: {} (os error {})", ec.message(), ec.value()));
  if (!single_name(file)) return fail("Cannot extract model filename");

  const fs::path tokenizer_path = model_dir / "tokenizer.json";
  log::info(kAgentTarget, "Downloading tokenizer to: {}", tokenizer_path.string());
  if (auto r = download_model_file(app, *tokenizer, tokenizer_path, {model_id, "tokenizer", 1, 2},
                                   cancel);
      !r)
    return fail(r.error());
  const fs::path model_path = model_dir / file;
  log::info(kAgentTarget, "Downloading model to: {}", model_path.string());
  if (auto r = download_model_file(app, *url, model_path, {model_id, "model", 2, 2}, cancel); !r)
    return fail(r.error());
  return utf8_lossy(model_dir.string());
}

}  // namespace velmora::coach
