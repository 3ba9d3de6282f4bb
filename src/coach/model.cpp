#include "coach/model.h"

#include <fmt/format.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/logging.h"
#include "base/store_keys.h"
#include "coach/backend.h"
#include "coach/text.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

std::string os_error(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}
std::string os_error(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// Splits at every "/" and "\", keeping empty pieces.
std::vector<std::string> split_model_name(const std::string& value) {
  std::vector<std::string> pieces(1);
  for (char c : value) {
    if (c == '/' || c == '\\')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

// Reads exactly `n` bytes from the start, continuing short reads.
Result<std::string> read_exact(std::FILE* f, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    const size_t r = std::fread(buf.data() + got, 1, n - got, f);
    if (r == 0) {
      if (std::ferror(f)) return fail(os_error(errno));
      return fail("failed to fill whole buffer");
    }
    got += r;
  }
  return buf;
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

}  // namespace

Result<fs::path> models_folder(const Folders& folders) {
  auto exe = exe_folder(folders, "Cannot get current exe: ", "Cannot resolve current exe parent");
  if (!exe) return exe;
  return *exe / "models";
}

Result<fs::path> active_model_path(App& app) {
  const auto stored = app.store().get(store_keys::kAiActiveModel);
  if (!stored || !stored->is_string()) return fail("No active model configured in store.json");
  const std::string value = stored->get<std::string>();
  log::info(kAgentTarget, "Active model from store: {}", value);

  auto models = models_folder(app.folders());
  if (!models) return fail(models.error());
  const auto pieces = split_model_name(value);
  if (pieces.size() != 2)
    return fail(fmt::format(
        "Invalid model path format: {}. Expected format: folder_name/model_file.gguf", value));
  const fs::path path = *models / pieces[0] / pieces[1];

  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return fail(fmt::format("Model file not found at: {}. Please download the model first.",
                            path.string()));
  if (!fs::is_regular_file(status))
    return fail(fmt::format("Path exists but is not a file: {}", path.string()));
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(fmt::format("Cannot read file metadata: {}", os_error(ec)));
  if (size == 0) return fail(fmt::format("Model file is empty (0 bytes): {}", path.string()));

  const std::string mb = mebibytes(size);
  {
    // "e": close-on-exec, so that a program started meanwhile does not hold the model open.
    FilePtr f(std::fopen(path.c_str(), "rbe"));
    if (!f) return fail(fmt::format("Cannot open model file: {}", os_error(errno)));
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // read the four header bytes, not a whole block
    auto magic = read_exact(f.get(), 4);
    if (!magic) return fail(fmt::format("Cannot read file header: {}", magic.error()));
    if (*magic != "GGUF")
      return fail(fmt::format(
          "Invalid GGUF file: magic number mismatch. Expected 'GGUF', got '{}'. File may be "
          "corrupted. File size: {} MB. Please re-download the model.",
          utf8_lossy(*magic), mb));
    log::info(kAgentTarget, "Using model at: {}", path.string());
    log::info(kAgentTarget, "Model file size: {} MB", mb);
    log::info(kAgentTarget, "GGUF magic number validated successfully");
    log::info(kAgentTarget, "Path length: {} characters", char_count(path.string()));
  }
  FilePtr f(std::fopen(path.c_str(), "rbe"));
  if (!f) return fail(fmt::format("Cannot reopen model file for validation: {}", os_error(errno)));
  char block[1024];
  const ssize_t n = ::read(fileno(f.get()), block, sizeof block);
  if (n < 0) return fail(fmt::format("Cannot read model file for validation: {}", os_error(errno)));
  log::info(kAgentTarget, "Successfully read {} bytes from model file for validation", n);
  return path;
}

Model::Model(llama_model* model) : model_(model), kept_(std::make_unique<Kept>()) {}

ContextPtr Model::take_context() {
  std::lock_guard lock(kept_->mutex);
  return std::move(kept_->context);
}

void Model::keep_context(ContextPtr context) {
  std::lock_guard lock(kept_->mutex);
  if (!kept_->context) kept_->context = std::move(context);
}

Result<Model> load_model(const fs::path& path) {
  log::info(kAgentTarget, "Loading model from: {}", quoted(path));
  ensure_llama_backend();
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 999;
  log::info(kAgentTarget, "Attempting to load model with GPU acceleration (n_gpu_layers=999)");
  const std::string& text = path.native();
  if (utf8_error(text))
    return fail(
        fmt::format("Failed to load model: failed to convert path {} to str", quoted(path)));
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return fail(fmt::format(
        "Failed to load model: null byte in string nul byte found in provided data at position: {}",
        nul));
  llama_model* model = llama_model_load_from_file(text.c_str(), params);
  if (!model) return fail("Failed to load model: null result from llama cpp");
  log::info(kAgentTarget, "Model loaded successfully from: {}", quoted(path));
  return Model(model);
}

bool is_ai_enabled(App& app) {
  const auto v = app.store().get(store_keys::kAiEnabled);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace velmora::coach
