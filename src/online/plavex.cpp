#include "online/plavex.h"

#include <charconv>
#include <string>

#include "base/logging.h"
#include "base/store_keys.h"
#include "online/web_service.h"

namespace velmora::online {

using nlohmann::json;

namespace {

// The stored organisation's product API id, when it is a whole number of 0 or more.
std::optional<std::uint64_t> organization_id(const json& organization) {
  auto id = organization.find("id");
  if (id == organization.end()) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

bool kestrune_id_matches(std::string_view kestrune_id, std::uint64_t id) {
  if (kestrune_id.starts_with('+')) kestrune_id.remove_prefix(1);
  if (kestrune_id.empty()) return false;
  for (char c : kestrune_id) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t value = 0;
  auto [end, error] =
      std::from_chars(kestrune_id.data(), kestrune_id.data() + kestrune_id.size(), value);
  return error == std::errc() && end == kestrune_id.data() + kestrune_id.size() && value == id;
}

Result<void> sync_org_uuid(App& app) {
  log::info("velmora_lib::script::services::plavex", "Syncing from Plavex");
  auto reply = plavex_request(app, "/api/user", "GET", std::nullopt);
  if (!reply) return fail(reply.error());

  const json* organizations = nullptr;
  if (reply->is_object()) {
    auto data = reply->find("data");
    if (data != reply->end() && data->is_object()) {
      auto list = data->find("organizations");
      if (list != data->end() && list->is_array()) organizations = &*list;
    }
  }
  if (!organizations) return fail("No organizations found in Plavex response");

  auto organization = app.store().get(store_keys::kOrganization);
  if (!organization || !organization->is_object())
    return fail("No active organization found in store");

  if (auto id = organization_id(*organization)) {
    for (const auto& element : *organizations) {
      if (!element.is_object()) continue;
      auto kestrune_id = element.find("kestrune_id");
      if (kestrune_id == element.end() || !kestrune_id->is_string() ||
          !kestrune_id_matches(kestrune_id->get_ref<const std::string&>(), *id))
        continue;
      if (auto uuid = element.find("uuid"); uuid != element.end() && uuid->is_string())
        (*organization)["uuid"] = *uuid;
      break;
    }
  }
  if (auto stored = app.store().set(store_keys::kOrganization, std::move(*organization)); !stored)
    return stored;
  return app.store().save();
}

Result<json> get_huddles(App& app) {
  return plavex_request(app, "/api/huddles", "GET", std::nullopt);
}

Result<json> get_tasks(App& app, std::int32_t huddle_id) {
  return plavex_request(app, "/api/huddles/" + std::to_string(huddle_id) + "/tasks", "GET",
                        std::nullopt);
}

}  // namespace velmora::online
