#pragma once
// Where the program keeps its files. The executable's folder holds what is installed beside it
// (models, audio, sounds, resources, binaries, our tools); the per-user folders are named after the
// application identifier.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora {

inline constexpr const char* kAppIdentifier = "com.velmora.app";

struct Folders {
  std::filesystem::path exe_dir;         // the executable's folder; empty when unknown
  std::string exe_error;                 // why the executable's own path is unknown, if it is
  std::filesystem::path app_data;        // store.json
  std::filesystem::path app_local_data;  // output.wav
  std::filesystem::path app_log;         // logs.log
  std::filesystem::path temp;            // the presence detector's stop file
  std::filesystem::path runtime;         // the single-instance socket; XDG_RUNTIME_DIR or ours
};

// The folders of this user and this executable, from /proc/self/exe and the XDG variables.
// A folder that cannot be resolved is left empty.
Folders resolve_folders();

// Makes `dir` a folder of this user's alone: creates it with mode 0700 when it is missing (its
// parent must exist) and tightens one of ours to 0700; refuses a link, anything but a folder, a
// folder of another user and one that others may write, which someone else could have prepared.
Result<void> ensure_private_folder(const std::filesystem::path& dir);

// The executable's folder, or why there is none: `no_exe` followed by the system's text when the
// executable's own path could not be read, `no_parent` when that path has no folder. Callers word
// these two failures differently.
Result<std::filesystem::path> exe_folder(const Folders& folders, std::string_view no_exe,
                                         std::string_view no_parent);

}  // namespace velmora
