#pragma once
// Files linked into the executable at build time (see embedded.S.in): the application
// configuration, the per-window permissions, the page half of the bridge and the packed front-end.

#include <string_view>

namespace velmora::embedded {

std::string_view app_config();   // config/app.json
std::string_view permissions();  // config/permissions.json
std::string_view bridge_script();
std::string_view assets_index();  // JSON: entries, script hashes, page hashes
std::string_view assets_blob();   // the Brotli-compressed files, back to back

}  // namespace velmora::embedded
