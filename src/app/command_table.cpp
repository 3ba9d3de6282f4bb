#include "app/command_table.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace velmora {
namespace {

constexpr auto Text = ArgType::Text;
constexpr auto TextList = ArgType::TextList;
constexpr auto U16 = ArgType::U16;
constexpr auto U32 = ArgType::U32;
constexpr auto U64 = ArgType::U64;
constexpr auto I32 = ArgType::I32;
constexpr auto I64 = ArgType::I64;
constexpr auto Json = ArgType::Json;
constexpr bool Optional = true;

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a text";
    case ArgType::TextList:
      return "a list of texts";
    case ArgType::U16:
      return "an unsigned 16-bit integer";
    case ArgType::U32:
      return "an unsigned 32-bit integer";
    case ArgType::U64:
      return "an unsigned 64-bit integer";
    case ArgType::I32:
      return "a signed 32-bit integer";
    case ArgType::I64:
      return "a signed 64-bit integer";
    case ArgType::Json:
      return "a JSON value";
  }
  return "a value";
}

// Whether an integer JSON value lies in [lo, hi]. Fractions (and floats like 3.0) never count as
// integers.
bool integer_in(const nlohmann::json& v, std::int64_t lo, std::uint64_t hi) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= hi;
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= lo && (i < 0 || static_cast<std::uint64_t>(i) <= hi);
  }
  return false;
}

bool fits(const nlohmann::json& v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::TextList:
      if (!v.is_array()) return false;
      for (auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case ArgType::U16:
      return integer_in(v, 0, std::numeric_limits<std::uint16_t>::max());
    case ArgType::U32:
      return integer_in(v, 0, std::numeric_limits<std::uint32_t>::max());
    case ArgType::U64:
      return integer_in(v, 0, std::numeric_limits<std::uint64_t>::max());
    case ArgType::I32:
      return integer_in(v, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
    case ArgType::I64:
      return integer_in(v, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
    case ArgType::Json:
      return true;
  }
  return false;
}

std::string shown(const nlohmann::json& v) {
  std::string s = v.dump();
  if (s.size() > 60) s = s.substr(0, 57) + "...";
  return s;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"start_timer", Runs::Async, {{"initialSeconds", U64}}},
      {"stop_timer", Runs::Async, {}},
      {"get_remaining_seconds", Runs::Sync, {{"startDate", Text}, {"endDate", Text}}},
      {"get_elapsed_seconds", Runs::Sync, {{"startDate", Text}, {"endDate", Text}}},
      {"start_presence_detector", Runs::Async, {{"cameraIndex", Text, Optional}}},
      {"stop_presence_detector", Runs::Async, {}},
      {"is_presence_detector_running", Runs::Sync, {}},
      {"send_notification", Runs::Async, {{"title", Text}, {"body", Text}}},
      {"schedule_invite_reminder", Runs::Async, {{"reminderType", Text}, {"days", U64, Optional}}},
      {"reset_camera_permission", Runs::Sync, {{"origin", Text}}},
      {"authenticate", Runs::Sync, {}},
      {"exchange_code_for_token", Runs::Async, {{"code", Text}}},
      {"who_am_i", Runs::Async, {}},
      {"set_presence", Runs::Async, {{"duration", U64}}},
      {"open_slack_oauth",
       Runs::Sync,
       {{"clientId", Text}, {"redirectUri", Text}, {"userScope", Text}}},
      {"sync_org_uuid", Runs::Async, {}},
      {"get_huddles", Runs::Async, {}},
      {"get_tasks", Runs::Async, {{"huddleId", I32}}},
      {"get_tracks", Runs::Async, {}},
      {"download_track", Runs::Async, {{"trackId", I64}}},
      {"generate_new_keypair", Runs::Async, {{"domains", TextList}}},
      {"start_pac_server",
       Runs::Sync,
       {{"port", U16}, {"mitmPort", U16}, {"blockedDomains", TextList}}},
      {"stop_pac_server", Runs::Sync, {}},
      {"is_pac_server_running", Runs::Sync, {}},
      {"enable_proxy", Runs::Sync, {{"port", U16}}},
      {"disable_proxy", Runs::Sync, {}},
      {"check_proxy_status", Runs::Sync, {}},
      {"start_mitm", Runs::Sync, {{"domains", TextList}}},
      {"stop_mitm", Runs::Sync, {}},
      {"is_mitm_server_running", Runs::Sync, {}},
      {"check_certificate", Runs::Sync, {}},
      {"install_certificate", Runs::Sync, {}},
      {"uninstall_certificate", Runs::Sync, {}},
      {"get_certificate_path", Runs::Sync, {}},
      {"ai_greet_user", Runs::Async, {{"userName", Text}}},
      {"ai_generate_insights", Runs::Async, {{"userStats", Json}}},
      {"ai_ask", Runs::Async, {{"prompt", Text}}},
      {"ai_encourage_start",
       Runs::Async,
       {{"userName", Text}, {"sessionCompleted", U32, Optional}}},
      {"ai_encourage_next_day",
       Runs::Async,
       {{"userName", Text}, {"sessionCompleted", U32, Optional}}},
      {"download_model", Runs::Async, {{"modelId", I64}}},
      {"cancel_model_download", Runs::Sync, {}},
      {"get_downloaded_models", Runs::Sync, {}},
      {"delete_model", Runs::Sync, {{"folderName", Text}}},
      {"test_model", Runs::Async, {}},
      {"run_piper_to_file", Runs::Sync, {{"text", Text}}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

std::optional<std::string> check_args(const CommandSpec& command, const nlohmann::json& args) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& object = args.is_object() ? args : empty;
  for (auto& spec : command.args) {
    auto it = object.find(spec.key);
    // Null is absence, except for an argument that takes any JSON value.
    const bool absent = it == object.end() || (it->is_null() && spec.type != ArgType::Json);
    if (absent) {
      if (spec.optional) continue;
      return fmt::format("invalid argument `{}` for command `{}`: {} is required, got {}", spec.key,
                         command.name, type_name(spec.type),
                         it == object.end() ? "nothing" : "null");
    }
    if (!fits(*it, spec.type))
      return fmt::format("invalid argument `{}` for command `{}`: expected {}, got {}", spec.key,
                         command.name, type_name(spec.type), shown(*it));
  }
  return std::nullopt;
}

}  // namespace velmora
