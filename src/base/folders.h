#pragma once
// Where the program keeps its files. The executable's folder holds what is installed beside it
// (models, audio, sounds, resources, binaries, our tools); the per-user folders are named after the
// application identifier.

#include <filesystem>

namespace velmora {

inline constexpr const char* kAppIdentifier = "com.velmora.app";

struct Folders {
  std::filesystem::path exe_dir;         // the executable's folder
  std::filesystem::path app_data;        // store.json
  std::filesystem::path app_local_data;  // output.wav
  std::filesystem::path app_log;         // logs.log
  std::filesystem::path temp;            // the presence detector's stop file
  std::filesystem::path runtime;         // the single-instance socket
};

// The folders of this user and this executable, from /proc/self/exe and the XDG variables.
// A folder that cannot be resolved is left empty.
Folders resolve_folders();

}  // namespace velmora
