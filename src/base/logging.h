#pragma once
// The program's log. Every record is one line "[date][time][target][LEVEL] message" in UTC and
// goes to standard output, to `logs.log` in the log folder and to the pages. Records below info
// are dropped everywhere.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::log {

enum class Level { Error, Warn, Info, Debug };

// "ERROR", "WARN", "INFO", "DEBUG".
std::string_view level_name(Level level);

// `text` with every control character written as an escape ("\\n", "\\r", "\\x1b", "\\u009b"; tabs
// stay), so that text from outside cannot begin a forged record or drive a terminal.
std::string escape_controls(std::string_view text);

// One line, line break included.
std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message);

// One record as it passes the filter, its message already escaped.
struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

struct Settings {
  std::filesystem::path file;  // empty: no log file
  bool to_stdout = true;
  // Receives every record that passes the filter (the shell forwards them to the pages).
  std::function<void(const Record&)> to_pages;
};

// Replaces the targets of every record from now on. Until it is called records go to stdout only.
void configure(Settings settings);

// Every target receives the message with its control characters escaped.
void write(Level level, std::string_view target, std::string message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  write(Level::Debug, target, fmt::format(f, std::forward<A>(args)...));
}

// The log file rule: a file that has reached kFileLimit bytes is deleted at open, and a record
// that would take a non-empty file past the limit deletes it and begins a new one, so no older log
// remains.
class LimitedFile {
 public:
  static constexpr std::uintmax_t kFileLimit = 40000;

  explicit LimitedFile(std::filesystem::path path);
  ~LimitedFile();
  LimitedFile(const LimitedFile&) = delete;
  LimitedFile& operator=(const LimitedFile&) = delete;

  void write(std::string_view line);

 private:
  void reopen_empty();

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace velmora::log
