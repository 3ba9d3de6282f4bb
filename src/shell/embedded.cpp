#include "shell/embedded.h"

#define VELMORA_EMBEDDED(name)                                                           \
  extern "C" const char velmora_##name[];                                                \
  extern "C" const char velmora_##name##_end[];                                          \
  std::string_view velmora::embedded::name() {                                           \
    return {velmora_##name, static_cast<size_t>(velmora_##name##_end - velmora_##name)}; \
  }

VELMORA_EMBEDDED(app_config)
VELMORA_EMBEDDED(permissions)
VELMORA_EMBEDDED(bridge_script)
VELMORA_EMBEDDED(assets_index)
VELMORA_EMBEDDED(assets_blob)
