#pragma once
// What only a test build offers: a script that every page runs with the bridge's full access
// (named by VELMORA_TEST_SCRIPT; the end-to-end tests and benchmarks drive the pages with it) and
// the web inspector. A release build (configured with VELMORA_TEST_BUILD off) offers neither,
// whatever its environment says.

#include <string>

namespace velmora {

inline constexpr bool kTestBuild = VELMORA_TEST_BUILD;

struct TestHooks {
  std::string script;  // empty: none
  bool inspector = false;
};

TestHooks test_hooks(bool test_build = kTestBuild);

}  // namespace velmora
