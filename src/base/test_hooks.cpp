#include "base/test_hooks.h"

#include <cstdlib>
#include <sstream>

#include "base/input_file.h"

namespace velmora {

TestHooks test_hooks(bool test_build) {
  TestHooks hooks;
  if (!test_build) return hooks;
  hooks.inspector = true;
  if (const char* script = std::getenv("VELMORA_TEST_SCRIPT")) {
    InputFile in(script);
    std::stringstream text;
    text << in.rdbuf();
    hooks.script = text.str();
  }
  return hooks;
}

}  // namespace velmora
