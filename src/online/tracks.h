#pragma once
// Focus music: the product API's track list, marked with what is already in the music folder
// `audio` beside the executable, and the download of one track into that folder with progress
// events.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/app.h"
#include "base/result.h"

namespace velmora::online {

// The music folder (not created here).
Result<std::filesystem::path> audio_dir(App& app);

// The track list with `downloaded` set on every track object.
Result<nlohmann::json> get_tracks(App& app);

// Downloads the track's file into the music folder and answers its full path. Sends
// `download-progress` through the window "main" after every piece written. The file appears
// under its name only once it is complete.
Result<std::string> download_track(App& app, std::int64_t track_id);

// The file name of a download address: the last path segment before any "?", as written.
// Empty when it cannot name a file directly inside the music folder.
std::string track_file_name(std::string_view url);

// Whether a name the server gives can be used directly inside the music folder.
bool is_plain_file_name(std::string_view name);

}  // namespace velmora::online
