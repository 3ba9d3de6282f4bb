#include "app/lifecycle.h"

namespace velmora {

// Each feature module's part in start-up, second launches and exit. A hook left empty belongs to
// a module that is not in this build yet.
StartupHooks startup_hooks() {
  StartupHooks hooks;
  return hooks;
}

}  // namespace velmora
