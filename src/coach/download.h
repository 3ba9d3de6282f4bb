#pragma once
// Model download: the model's addresses from the product API, then its
// tokenizer and GGUF file into a folder of their own below `models`, with
// progress events and a cancel request shared by every running download.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora::coach {

// The cancel request: set by cancel_model_download, cleared when a download
// starts, read by the downloader for every piece and while it waits.
class CancelFlag {
 public:
  void set(bool value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  bool get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Sets the flag and logs the request while still holding the lock.
  void request_cancel();

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

struct DownloadStep {
  int64_t model_id;
  std::string file_type;  // "tokenizer" or "model"
  uint8_t step;
  uint8_t total_steps;
};

// The payload of "model-download-progress" after `downloaded` bytes; `total`
// is the reply's Content-Length when it had one.
nlohmann::json model_download_progress(const DownloadStep& step, uint64_t downloaded,
                                       std::optional<uint64_t> total);

// GETs `url` into `dest_path`. The body goes to a temporary file beside the
// destination, renamed over it once complete; any failure removes it, so the
// destination is either the old file or the new complete one. Each piece
// sends "model-download-progress" while the window "main" exists.
Result<void> download_model_file(App& app, const std::string& url,
                                 const std::filesystem::path& dest_path, const DownloadStep& step,
                                 CancelFlag& cancel);

// Fetches the model's addresses and downloads both files; answers the model
// folder's path.
Result<std::string> download_model(App& app, int64_t model_id, CancelFlag& cancel);

}  // namespace velmora::coach
