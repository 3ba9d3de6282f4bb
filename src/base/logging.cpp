#include "base/logging.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "base/files.h"
#include "base/input_file.h"

namespace velmora::log {
namespace fs = std::filesystem;
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::info:
      return Level::Info;
    default:
      return Level::Debug;
  }
}

std::string line_of(const spdlog::details::log_msg& msg) {
  return format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                     from_spdlog(msg.level),
                     std::string_view(msg.payload.data(), msg.payload.size()));
}

class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto line = line_of(msg);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  void flush_() override { std::fflush(stdout); }
};

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(fs::path path) : file_(std::move(path)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { file_.write(line_of(msg)); }
  void flush_() override {}

 private:
  LimitedFile file_;
};

class PageSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit PageSink(std::function<void(const Record&)> forward) : forward_(std::move(forward)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    forward_({.level = from_spdlog(msg.level),
              .target = std::string_view(msg.logger_name.data(), msg.logger_name.size()),
              .message = std::string_view(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::function<void(const Record&)> forward_;
};

// Every target's logger writes through this one sink, so configure() reaches them all.
struct Registry {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
    d->add_sink(std::make_shared<StdoutSink>());
    return d;
  }();
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    std::lock_guard lock(mutex);
    auto it = loggers.find(target);
    if (it != loggers.end()) return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), sinks);
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return loggers.emplace(std::string(target), l).first->second;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                     level_name(level), message);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the eight-bit control characters, CSI among them.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void configure(Settings settings) {
  std::vector<spdlog::sink_ptr> sinks;
  if (settings.to_stdout) sinks.push_back(std::make_shared<StdoutSink>());
  if (!settings.file.empty()) sinks.push_back(std::make_shared<FileSink>(settings.file));
  if (settings.to_pages) sinks.push_back(std::make_shared<PageSink>(std::move(settings.to_pages)));
  registry().sinks->set_sinks(std::move(sinks));
}

// `message` cut to `room` bytes, a note saying how long the whole was at its end. Never half a
// character: the cut backs up to the start of the one it falls in.
std::string cut_message(std::string_view message, std::size_t room, std::size_t whole) {
  const std::string note = fmt::format(" \u2026 (cut from {} bytes)", whole);
  std::size_t kept = std::min(message.size(), room > note.size() ? room - note.size() : 0);
  while (kept > 0 && kept < message.size() &&
         (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80)
    --kept;
  return std::string(message.substr(0, kept)) + note;
}

void write(Level level, std::string_view target, std::string message) {
  // Every target gets a record the log file can hold whole: a longer message is cut, so that a
  // program's endless line neither fills the disk nor the memory of every target.
  const std::size_t beside_message =
      format_line(std::chrono::system_clock::now(), target, level, "").size();
  const std::size_t room =
      LimitedFile::kFileLimit > beside_message ? LimitedFile::kFileLimit - beside_message : 0;
  const std::size_t whole = message.size();
  // Escaping only lengthens a message: what lies past the room never shows.
  if (whole > room) message.resize(room);
  std::string escaped = escape_controls(message);
  if (whole > room || escaped.size() > room) escaped = cut_message(escaped, room, whole);
  registry().logger(target)->log(to_spdlog(level), std::string_view(escaped));
}

namespace {

// The log may name what the user did and where: its folder and file are the user's alone. It is
// opened as the program's other files are, never through a link (the record would land in the
// link's target, whose mode would become ours) and only when it is a regular file (a FIFO would
// hold the start for ever). Anything else standing at its name is moved aside, with a line on
// standard error since the log has nowhere else to say so, and a new file is begun.
std::FILE* open_private(const fs::path& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
  int error = 0;
  int fd = open_regular_file(path, kFlags, 0600, error);
  if (fd < 0 && error == EINVAL) {
    const fs::path aside = aside_path(path);
    std::error_code moved;
    fs::rename(path, aside, moved);
    if (moved) {
      std::fprintf(stderr,
                   "velmora: %s is not a regular file and could not be moved aside (%s): no log "
                   "file this run\n",
                   path.c_str(), moved.message().c_str());
      return nullptr;
    }
    std::fprintf(stderr, "velmora: %s is not a regular file: kept as %s; the log begins anew\n",
                 path.c_str(), aside.c_str());
    fd = open_regular_file(path, kFlags | O_EXCL, 0600, error);
  }
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);  // a file left by an earlier version may be open to others
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

LimitedFile::LimitedFile(fs::path path) : path_(std::move(path)) {
  std::error_code ec;
  if (path_.has_parent_path()) {
    fs::create_directories(path_.parent_path(), ec);
    ::chmod(path_.parent_path().c_str(), 0700);
  }
  file_ = open_private(path_);
  if (!file_) return;
  struct stat st {};
  size_ = ::fstat(::fileno(file_), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  if (size_ >= kFileLimit) reopen_empty();
}

LimitedFile::~LimitedFile() {
  if (file_) std::fclose(file_);
}

void LimitedFile::reopen_empty() {
  if (file_) std::fclose(file_);
  std::error_code ec;
  fs::remove(path_, ec);
  file_ = open_private(path_);
  size_ = 0;
}

void LimitedFile::write(std::string_view line) {
  if (size_ > 0 && size_ + line.size() > kFileLimit) reopen_empty();
  // Logging never stops the program: a file that cannot be reopened only loses its records.
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

}  // namespace velmora::log
