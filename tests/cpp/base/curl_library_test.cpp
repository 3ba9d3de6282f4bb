#include "base/curl_library.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora::http {
namespace {

TEST(CurlLibrary, ALibraryThatCannotBeUsedIsRefusedWithTheReason) {
  struct Case {
    const char* file;
    const char* reason;
  };
  for (const auto& c : {
           Case{"libvelmora-no-such-library.so", "Could not load libvelmora-no-such-library.so: "},
           // Present, but not libcurl: the first entry point it lacks is named.
           Case{"libz.so.1", "libz.so.1 has no curl_easy_init"},
       }) {
    auto loaded = load_curl_library(c.file);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_EQ(loaded.error().rfind(c.reason, 0), 0u) << loaded.error();
  }
}

TEST(CurlLibrary, IsLoadedOnceForAllThreadsAndWorks) {
  std::vector<const CurlLibrary*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] {
      auto loaded = curl_library();
      slot = loaded ? *loaded : nullptr;
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* table : seen) EXPECT_EQ(table, seen[0]);

  const CurlLibrary& curl = *seen[0];
  CURL* easy = curl.easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK);
  curl.easy_cleanup(easy);
}

}  // namespace
}  // namespace velmora::http
