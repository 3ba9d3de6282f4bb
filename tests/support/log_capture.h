#pragma once
// Collects the log records written while it lives, for tests that check a module's log lines.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace velmora::testing {

class LogCapture {
 public:
  struct Record {
    std::string target;
    log::Level level;
    std::string message;
    bool operator==(const Record&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Record& r) {
      return out << "[" << r.target << "][" << log::level_name(r.level) << "] " << r.message;
    }
  };

  LogCapture() {
    log::configure(
        {.file = {}, .to_stdout = false, .to_pages = [this](const log::Record& r) {
           {
             std::lock_guard lock(mutex_);
             records_.push_back({std::string(r.target), r.level, std::string(r.message)});
           }
           cv_.notify_all();
         }});
  }
  ~LogCapture() { log::configure({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  size_t count(log::Level level, const std::string& message) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& r : records_) n += r.level == level && r.message == message;
    return n;
  }
  bool has(log::Level level, const std::string& message) const { return count(level, message) > 0; }

  // Whether `target` logged `message` at `level`.
  bool has(std::string_view target, log::Level level, const std::string& message) const {
    std::lock_guard lock(mutex_);
    for (auto& r : records_)
      if (r.target == target && r.level == level && r.message == message) return true;
    return false;
  }

  // Every record so far, with its target.
  std::vector<Record> all() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // Waits up to 10 s until `count` records were written; every record so far.
  std::vector<Record> wait_for_records(size_t count) const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return records_.size() >= count; });
    return records_;
  }

  std::vector<std::pair<log::Level, std::string>> records() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<log::Level, std::string>> out;
    for (auto& r : records_) out.emplace_back(r.level, r.message);
    return out;
  }

  // The messages so far, of one level or of all.
  std::vector<std::string> texts(std::optional<log::Level> level = std::nullopt) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& r : records_)
      if (!level || r.level == *level) out.push_back(r.message);
    return out;
  }

  // Every record so far as "LEVEL message".
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& r : records_) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
  }

  // Waits up to `limit` for a record of any level that is exactly `text`.
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_until([&](const Record& r) { return r.message == text; }, limit);
  }

  // Waits up to 10 s for a record of any level that contains `part`.
  bool wait_for_part(const std::string& part) const {
    return wait_until([&](const Record& r) { return r.message.find(part) != std::string::npos; },
                      std::chrono::seconds(10));
  }

  // Waits up to `limit` until `message` was logged `times` times at `level`.
  bool wait_for(log::Level level, const std::string& message, size_t times = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (auto& r : records_) n += r.level == level && r.message == message;
      return n >= times;
    });
  }

 private:
  template <class Match>
  bool wait_until(Match match, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (auto& r : records_)
        if (match(r)) return true;
      return false;
    });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Record> records_;
};

}  // namespace velmora::testing
