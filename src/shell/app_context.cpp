#include "shell/app_context.h"

#include "shell/embedded.h"

namespace velmora {

Result<AppContext> build_app_context() {
  auto config = parse_app_config(embedded::app_config());
  if (!config) return fail(config.error());
  auto acl = Acl::parse(embedded::permissions());
  if (!acl) return fail(acl.error());
  auto assets = AssetTable::from_index(embedded::assets_index(), embedded::assets_blob());
  if (!assets) return fail(assets.error());
  return AppContext{std::move(*config), std::move(*acl), std::move(*assets)};
}

}  // namespace velmora
