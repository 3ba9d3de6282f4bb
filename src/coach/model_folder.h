#pragma once
// The downloaded models: listing, deletion and the cancel request.

#include <nlohmann/json.hpp>

#include <string>

#include "base/app.h"
#include "base/result.h"
#include "coach/download.h"

namespace velmora::coach {

// The names of the model folders that hold a tokenizer.json and a ".gguf"
// entry, in listing order. Links are never listed.
Result<nlohmann::json> get_downloaded_models(App& app);

// Removes one model folder with everything in it; links inside are removed
// as links.
Result<nlohmann::json> delete_model(App& app, const std::string& folder_name);

Result<nlohmann::json> cancel_model_download(CancelFlag& cancel);

}  // namespace velmora::coach
