#include "base/camera_permissions.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/files.h"
#include "base/input_file.h"
#include "base/json.h"

namespace velmora {

Result<void> load_camera_decisions(const std::filesystem::path& file, CameraPermissions& memory) {
  InputFile in(file);
  if (!in) {
    if (in.error() == ENOENT) return {};
    return fail(fmt::format("{} cannot be read ({})", file.string(), in.why()));
  }
  auto read = parse_json(in);
  if (!read) return fail(fmt::format("{}: {}", file.string(), read.error()));
  if (!read->is_object()) return fail(fmt::format("{} is not a JSON object", file.string()));
  std::map<std::string, PermissionState, std::less<>> decisions;
  for (const auto& [origin, allowed] : read->items()) {
    if (!allowed.is_boolean())
      return fail(
          fmt::format("{}: the decision for {} is not true or false", file.string(), origin));
    decisions[origin] = allowed.get<bool>() ? PermissionState::Allowed : PermissionState::Denied;
  }
  memory.load(std::move(decisions));
  return {};
}

std::error_code save_camera_decisions(const std::filesystem::path& file,
                                      const CameraPermissions& memory) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [origin, state] : memory.all()) out[origin] = state == PermissionState::Allowed;
  return write_file_atomically(file,
                               out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace velmora
