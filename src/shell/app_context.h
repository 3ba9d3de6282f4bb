#pragma once
// Everything fixed at build time that the shell works from: the configuration, the permission
// table and the embedded front-end. Built once at start, then only read.

#include "shell/acl.h"
#include "shell/app_config.h"
#include "shell/assets.h"

namespace velmora {

struct AppContext {
  AppConfig config;
  Acl acl;
  AssetTable assets;
};

// From the files linked into the executable.
Result<AppContext> build_app_context();

}  // namespace velmora
