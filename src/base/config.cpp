#include "base/config.h"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <fmt/format.h>

#include "base/input_file.h"
#include "base/json.h"

namespace velmora {
namespace {

constexpr std::array<std::string_view, 7> kNames = {
    "APP_BUNDLE",        "VITE_API_URL",         "VITE_PLAVEX_API",         "VITE_OAUTH_URL",
    "VITE_REDIRECT_URL", "VITE_OAUTH_CLIENT_ID", "VITE_OAUTH_CLIENT_SECRET"};

struct Table {
  std::shared_mutex mutex;
  ConfigValues values = built_in_config();
};

Table& table() {
  static Table t;
  return t;
}

bool is_config_name(std::string_view name) {
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

Result<std::string> read_text(const std::filesystem::path& file) {
  InputFile in(file);
  if (!in) return fail(fmt::format("cannot read {}", file.string()));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ConfigValues built_in_config() {
  return {
      {"APP_BUNDLE", VELMORA_APP_BUNDLE},
      {"VITE_API_URL", VELMORA_DEFAULT_API_URL},
      {"VITE_PLAVEX_API", VELMORA_DEFAULT_PLAVEX_API},
      {"VITE_OAUTH_URL", VELMORA_DEFAULT_OAUTH_URL},
      {"VITE_REDIRECT_URL", "http://127.0.0.1:4000/callback"},
      {"VITE_OAUTH_CLIENT_ID", VELMORA_DEFAULT_OAUTH_CLIENT_ID},
      {"VITE_OAUTH_CLIENT_SECRET", ""},
  };
}

Result<ConfigValues> read_installation_config(const std::filesystem::path& settings_file,
                                              const std::filesystem::path& secret_file) {
  ConfigValues values = built_in_config();
  std::error_code ec;
  if (std::filesystem::exists(settings_file, ec)) {
    auto text = read_text(settings_file);
    if (!text.ok()) return fail(text.error());
    auto doc = parse_json(*text);
    if (!doc) return fail(fmt::format("{}: {}", settings_file.string(), doc.error()));
    if (!doc->is_object())
      return fail(fmt::format("{} is not a JSON object", settings_file.string()));
    for (auto& [name, value] : doc->items()) {
      if (!is_config_name(name) || name == "VITE_OAUTH_CLIENT_SECRET") continue;
      if (!value.is_string())
        return fail(fmt::format("{}: {} must be a text", settings_file.string(), name));
      values[name] = value.get<std::string>();
    }
  }
  if (!secret_file.empty() && std::filesystem::exists(secret_file, ec)) {
    struct stat st {};
    if (::stat(secret_file.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
      return fail(fmt::format("{} must be readable by its owner only", secret_file.string()));
    auto secret = read_text(secret_file);
    if (!secret.ok()) return fail(secret.error());
    std::string s = std::move(*secret);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    values["VITE_OAUTH_CLIENT_SECRET"] = std::move(s);
  }
  return values;
}

void set_config(ConfigValues values) {
  std::unique_lock lock(table().mutex);
  table().values = std::move(values);
}

std::string config_value(std::string_view name) {
  if (!is_config_name(name)) return {};
  std::shared_lock lock(table().mutex);
  auto it = table().values.find(name);
  return it == table().values.end() ? std::string() : it->second;
}

std::optional<std::string> extract_key_param(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  constexpr std::string_view marker = "?key=";
  auto at = joined.find(marker);
  if (at == std::string::npos) return std::nullopt;
  auto start = at + marker.size();
  auto end = joined.find('&', start);
  std::string key =
      joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace velmora
