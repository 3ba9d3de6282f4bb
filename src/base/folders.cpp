#include "base/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora {
namespace fs = std::filesystem;
namespace {

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v == '/') ? fs::path(v) : fs::path();
}

fs::path home() {
  return env_path("HOME");
}

// An XDG base folder, or its documented fallback below HOME.
fs::path xdg(const char* name, const char* below_home) {
  if (auto p = env_path(name); !p.empty()) return p;
  if (auto h = home(); !h.empty()) return h / below_home;
  return {};
}

}  // namespace

Folders resolve_folders() {
  Folders f;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    f.exe_error = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  else
    f.exe_dir = exe.parent_path();

  auto data = xdg("XDG_DATA_HOME", ".local/share");
  if (!data.empty()) {
    f.app_data = data / kAppIdentifier;
    f.app_local_data = f.app_data;
    f.app_log = f.app_data / "logs";
  }
  f.temp = fs::temp_directory_path(ec);
  if (ec) f.temp = "/tmp";
  // Without a session's runtime folder, a folder of this user's own: one in the shared temporary
  // folder could be made first by another account, which would leave the program without its
  // instance lock. The temporary folder serves only a user without a home.
  f.runtime = env_path("XDG_RUNTIME_DIR");
  if (f.runtime.empty()) {
    if (auto cache = xdg("XDG_CACHE_HOME", ".cache"); !cache.empty())
      f.runtime = cache / "velmora-runtime";
    else
      f.runtime = f.temp / ("velmora-" + std::to_string(::getuid()));
  }
  return f;
}

Result<void> ensure_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid())
    return fail(fmt::format("{} belongs to another user ({})", dir.string(), st.st_uid));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("{} may be written by other users", dir.string()));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
  return {};
}

Result<fs::path> exe_folder(const Folders& folders, std::string_view no_exe,
                            std::string_view no_parent) {
  if (!folders.exe_error.empty()) return fail(std::string(no_exe) + folders.exe_error);
  if (folders.exe_dir.empty()) return fail(std::string(no_parent));
  return folders.exe_dir;
}

}  // namespace velmora
