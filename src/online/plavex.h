#pragma once
// The OKR service: the organisation's uuid there, the user's huddles and a huddle's tasks.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "base/app.h"
#include "base/result.h"

namespace velmora::online {

// Finds the OKR service's uuid of the stored organisation and stores it in `organization`.
// Success does not mean a uuid was found: the organisation is written back either way.
Result<void> sync_org_uuid(App& app);

Result<nlohmann::json> get_huddles(App& app);
Result<nlohmann::json> get_tasks(App& app, std::int32_t huddle_id);

// Whether the OKR service's `kestrune_id` text names the product API's organisation `id`:
// decimal digits with an optional leading "+", leading zeros allowed, within 64 bits.
bool kestrune_id_matches(std::string_view kestrune_id, std::uint64_t id);

}  // namespace velmora::online
