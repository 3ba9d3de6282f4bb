#pragma once
// The active model: the user's choice in the settings store, checked on disk
// and loaded into llama.cpp. Every coaching request loads it anew.

#include <llama.h>

#include <filesystem>
#include <memory>

#include "base/app.h"
#include "base/result.h"

namespace velmora::coach {

inline constexpr const char* kAgentTarget = "velmora_lib::script::ai::agent";

// Frees the model together with the generation context it kept.
struct ModelFree {
  void operator()(llama_model* m) const;
};
using ModelPtr = std::unique_ptr<llama_model, ModelFree>;

// `models` in the executable's folder.
Result<std::filesystem::path> models_folder(const Folders& folders);

// The full path of the model named by `ai_active_model`, once it is a
// non-empty file that begins with "GGUF".
Result<std::filesystem::path> active_model_path(App& app);

// Loads the model with every layer requested for GPU offload.
Result<ModelPtr> load_model(const std::filesystem::path& path);

// `ai_enabled` is the JSON value true.
bool is_ai_enabled(App& app);

}  // namespace velmora::coach
