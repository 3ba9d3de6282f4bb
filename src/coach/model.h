#pragma once
// The active model: the user's choice in the settings store, checked on disk
// and loaded into llama.cpp. Every coaching request loads it anew.

#include <llama.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/app.h"
#include "base/result.h"

namespace velmora::coach {

inline constexpr const char* kAgentTarget = "velmora_lib::script::ai::agent";

struct ContextFree {
  void operator()(llama_context* c) const { llama_free(c); }
};
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;

// A loaded model and the generation context it keeps for its next call. Making a context costs
// far more than a generation's prompt (its KV cache is allocated and zero-filled page by page),
// so the context of the last call stays with the model until the model is freed. A call takes the
// context out while it runs, so calls running at once on one model never share one.
class Model {
 public:
  explicit Model(llama_model* model);

  llama_model* get() const { return model_.get(); }

  // The kept context, or null when there is none (none made yet, or a call has it).
  ContextPtr take_context();
  // Keeps `context` for the next call; when another call gave one back first, `context` is freed:
  // one is enough.
  void keep_context(ContextPtr context);

 private:
  struct ModelFree {
    void operator()(llama_model* m) const { llama_model_free(m); }
  };
  struct Kept {
    std::mutex mutex;
    ContextPtr context;
  };
  std::unique_ptr<llama_model, ModelFree> model_;
  // Declared after the model, so freed before it: a context must not outlive its model.
  std::unique_ptr<Kept> kept_;
};

// `models` in the executable's folder.
Result<std::filesystem::path> models_folder(const Folders& folders);

// The full path of the model named by `ai_active_model`, once it is a
// non-empty file that begins with "GGUF".
Result<std::filesystem::path> active_model_path(App& app);

// Loads the model with every layer requested for GPU offload.
Result<Model> load_model(const std::filesystem::path& path);

// `ai_enabled` is the JSON value true.
bool is_ai_enabled(App& app);

}  // namespace velmora::coach
