#include "coach/model_folder.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "base/logging.h"
#include "coach/model.h"
#include "coach/text.h"

namespace velmora::coach {
namespace fs = std::filesystem;

namespace {

bool ends_with_gguf(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".gguf") == 0;
}

bool holds_model(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  bool gguf = false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (ends_with_gguf(it->path().filename().string())) {
      gguf = true;
      break;
    }
  }
  if (!gguf) return false;
  (void)fs::status(folder / "tokenizer.json",
                   ec);  // any entry whose attributes can be read; links followed
  return !ec;
}

}  // namespace

Result<nlohmann::json> get_downloaded_models(App& app) {
  auto models = models_folder(app.folders());
  if (!models) return fail(models.error());
  nlohmann::json names = nlohmann::json::array();
  std::error_code ec;
  (void)fs::status(*models, ec);
  if (ec) return names;
  fs::directory_iterator it(*models, ec);
  if (ec) {
    log::warn(kAgentTarget, "Failed to read models directory: {} (os error {})", ec.message(),
              ec.value());
    return names;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_directory(status)) continue;  // links and plain files do not count
    const std::string name = it->path().filename().string();
    if (utf8_error(name)) continue;
    if (holds_model(it->path())) names.push_back(name);
  }
  return names;
}

Result<nlohmann::json> delete_model(App& app, const std::string& folder_name) {
  auto models = models_folder(app.folders());
  if (!models) return fail(models.error());
  const std::string not_found = "Model folder not found: " + folder_name;
  if (folder_name.empty() || folder_name == "." || folder_name == ".." ||
      folder_name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
    return fail(not_found);
  const fs::path folder = *models / folder_name;
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return fail(not_found);
  // A link in the folder's place is removed as a link; a plain file stays.
  const auto own = fs::symlink_status(folder, ec);
  if (!fs::is_directory(own) && !fs::is_symlink(own))
    return fail(fmt::format("Failed to delete model folder: {} (os error {})",
                            std::strerror(ENOTDIR), ENOTDIR));
  fs::remove_all(folder, ec);
  if (ec)
    return fail(
        fmt::format("Failed to delete model folder: {} (os error {})", ec.message(), ec.value()));
  log::info(kAgentTarget, "Deleted model folder: {}", folder.string());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> cancel_model_download(CancelFlag& cancel) {
  cancel.request_cancel();
  return nlohmann::json(nullptr);
}

}  // namespace velmora::coach
