#pragma once
// Text to speech through the speech engine installed beside the program.

#include <string>

#include "base/app.h"
#include "base/result.h"

namespace velmora::coach {

// Starts binaries/piper/piper with the voice, writes `text` to its standard
// input and waits for it; answers the path of output.wav in the local data
// folder.
Result<std::string> run_piper_to_file(App& app, const std::string& text);

}  // namespace velmora::coach
