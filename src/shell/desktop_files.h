#pragma once
// The program's entries in the user's desktop: the autostart entry (started at sign-in with
// "--flag1" "--flag2") and the application entry that makes the program the handler of its
// `velmora:` links. Both are XDG desktop files.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace velmora {

// $XDG_CONFIG_HOME and $XDG_DATA_HOME, or their fallbacks below $HOME; empty when neither is set.
std::filesystem::path xdg_config_home();
std::filesystem::path xdg_data_home();

// One argument of an Exec line, quoted where the desktop-entry rules need it.
std::string exec_quote(const std::string& arg);

std::filesystem::path autostart_file(const std::filesystem::path& config_home);
Result<void> enable_autostart(const std::filesystem::path& config_home,
                              const std::filesystem::path& exe,
                              const std::vector<std::string>& args);
Result<void> disable_autostart(const std::filesystem::path& config_home);
bool autostart_enabled(const std::filesystem::path& config_home);

// Writes the application entry (Exec "<exe> %u", MimeType x-scheme-handler/<scheme>) and makes
// it the default handler of the scheme in mimeapps.list. Does nothing when both are in place.
Result<void> install_url_scheme_handler(const std::filesystem::path& data_home,
                                        const std::filesystem::path& config_home,
                                        const std::filesystem::path& exe,
                                        const std::string& scheme);

}  // namespace velmora
