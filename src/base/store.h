#pragma once
// The settings store `store.json`: one JSON object shared by the core and every window. Every
// handle opened on the same file is the same object, so a write through one is read through all
// at once. Saving writes a private temporary file and renames it over the old one, so the file on
// disk is always either the previous or the new complete document (it holds tokens: mode 0600).

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace velmora {

class Store {
 public:
  // The process-wide store for `file`, loaded on first open. A file that cannot be read, is larger
  // than kMaxBytes or is not a JSON object is moved aside as "<name>.corrupt-<UTC time>" and the
  // store starts empty; when it cannot be moved, the store never saves over it.
  static std::shared_ptr<Store> open(const std::filesystem::path& file);

  explicit Store(std::filesystem::path file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The largest file the store reads back; a larger one is not ours, and would take seconds and
  // gigabytes to read.
  static constexpr std::uintmax_t kMaxBytes = 16 * 1024 * 1024;

  std::optional<nlohmann::json> get(std::string_view key) const;
  // Refuses, keeping the old value, what the next start could not read back: a value nested so
  // deep that inside the store's object it passes the reader's limit, or one that takes the saved
  // file past kMaxBytes. Accepted, either would have the next start set the whole store aside.
  Result<void> set(std::string_view key, nlohmann::json value);
  bool remove(std::string_view key);  // true when the key was there
  void clear();
  nlohmann::json entries() const;  // a copy of the whole object
  bool has(std::string_view key) const { return get(key).has_value(); }

  Result<void> save();

  // After a change, saves once the store has been quiet for `delay`.
  void enable_autosave(std::chrono::milliseconds delay);

  const std::filesystem::path& path() const { return file_; }

 private:
  struct Loaded {
    nlohmann::json data = nlohmann::json::object();
    std::string kept;  // why saving is refused, when the file on disk must stay as it is
  };
  static Loaded load(const std::filesystem::path& file);

  void changed();
  // Notes what `key` costs in the saved file (its line), or that it is gone, and answers the
  // whole file's size afterwards. Under data_mutex_.
  std::uintmax_t account(const std::string& key, std::uintmax_t line_bytes);
  void autosave_loop(std::chrono::milliseconds delay, unsigned long long saved);

  const std::filesystem::path file_;
  mutable std::shared_mutex data_mutex_;
  nlohmann::json data_ = nlohmann::json::object();
  std::map<std::string, std::uintmax_t, std::less<>> line_bytes_;  // each member's line in the file
  std::uintmax_t file_bytes_ = 0;                                  // the file a save writes
  std::string kept_;

  std::mutex save_mutex_;

  std::mutex autosave_mutex_;
  std::condition_variable autosave_cv_;
  unsigned long long generation_ = 0;  // bumped on every change
  bool stopping_ = false;
  std::thread autosave_thread_;
};

}  // namespace velmora
