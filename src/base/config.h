#pragma once
// The configuration table: the service bases, the OAuth redirect address and the OAuth client
// credentials. They are settings of the installation, read once at start, so that the same build
// can talk to the real services or to local ones.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmora {

// The value for one of the seven names, an empty text for any other (exact, case-sensitive).
std::string config_value(std::string_view name);

using ConfigValues = std::map<std::string, std::string, std::less<>>;

// The values built into the program (the local sandbox services for a development build).
ConfigValues built_in_config();

// Reads the installation's settings: `settings_file` is a JSON object of names to texts
// (a missing file keeps the built-in values); the client secret comes from `secret_file`, a file
// only its owner may read, never from the program's own files. Unknown names are ignored.
Result<ConfigValues> read_installation_config(const std::filesystem::path& settings_file,
                                              const std::filesystem::path& secret_file);

// Makes `values` the table that config_value answers from.
void set_config(ConfigValues values);

// The Slack authorization key of a second launch: the text after the first "?key=" in the
// arguments joined by single spaces, up to the first "&"; none when absent or empty.
std::optional<std::string> extract_key_param(const std::vector<std::string>& args);

}  // namespace velmora
