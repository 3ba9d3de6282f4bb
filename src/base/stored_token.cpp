#include "base/stored_token.h"

namespace velmora {

Result<std::string> stored_token(const Store& store, EmptyToken empty, std::string_view key) {
  const auto value = store.get(key);
  if (!value || !value->is_string() ||
      (empty == EmptyToken::Refused && value->get_ref<const std::string&>().empty()))
    return fail("No access token found");
  return value->get<std::string>();
}

}  // namespace velmora
