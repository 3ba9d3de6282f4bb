#include "base/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <memory>

#include "base/logging.h"

namespace velmora::http {

namespace {

// Sets `entry` to the library's `name`; notes the first name it lacks.
template <class Function>
void resolve(void* library, const char* name, Function& entry, std::string& missing) {
  entry = reinterpret_cast<Function>(dlsym(library, name));
  if (!entry && missing.empty()) missing = name;
}

}  // namespace

Result<const CurlLibrary*> load_curl_library(const char* file) {
  // Local binding keeps libcurl's own libraries out of the symbol search of everything loaded
  // after it; lazy binding leaves their functions to be bound as they are first called, as at a
  // start. The entry points below are looked up one by one, so a missing one still fails here.
  void* library = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return fail(fmt::format("Could not load {}: {}", file, dlerror()));
  auto curl = std::make_unique<CurlLibrary>();
  std::string missing;
  resolve(library, "curl_easy_init", curl->easy_init, missing);
  resolve(library, "curl_easy_cleanup", curl->easy_cleanup, missing);
  resolve(library, "curl_easy_setopt", curl->easy_setopt, missing);
  resolve(library, "curl_easy_getinfo", curl->easy_getinfo, missing);
  resolve(library, "curl_easy_strerror", curl->easy_strerror, missing);
  resolve(library, "curl_multi_init", curl->multi_init, missing);
  resolve(library, "curl_multi_cleanup", curl->multi_cleanup, missing);
  resolve(library, "curl_multi_add_handle", curl->multi_add_handle, missing);
  resolve(library, "curl_multi_remove_handle", curl->multi_remove_handle, missing);
  resolve(library, "curl_multi_perform", curl->multi_perform, missing);
  resolve(library, "curl_multi_poll", curl->multi_poll, missing);
  resolve(library, "curl_multi_info_read", curl->multi_info_read, missing);
  resolve(library, "curl_multi_strerror", curl->multi_strerror, missing);
  resolve(library, "curl_slist_append", curl->slist_append, missing);
  resolve(library, "curl_slist_free_all", curl->slist_free_all, missing);
  resolve(library, "curl_url", curl->url, missing);
  resolve(library, "curl_url_cleanup", curl->url_cleanup, missing);
  resolve(library, "curl_url_set", curl->url_set, missing);
  resolve(library, "curl_url_get", curl->url_get, missing);
  resolve(library, "curl_free", curl->free, missing);
  decltype(&::curl_global_init) global_init = nullptr;
  resolve(library, "curl_global_init", global_init, missing);
  if (!missing.empty()) {
    dlclose(library);
    return fail(fmt::format("{} has no {}", file, missing));
  }
  if (auto code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    const auto reason = fmt::format("{} could not be set up: {}", file, curl->easy_strerror(code));
    dlclose(library);
    return fail(reason);
  }
  // Neither the table nor the library is ever let go: transfers may run until the process ends.
  return curl.release();
}

Result<const CurlLibrary*> curl_library() {
  // A function-local static: the first caller loads it, any caller at the same time waits.
  static const Result<const CurlLibrary*> loaded = [] {
    auto curl = load_curl_library("libcurl.so.4");
    if (!curl) log::error("velmora_lib::http", "The HTTP client is unavailable: {}", curl.error());
    return curl;
  }();
  return loaded;
}

}  // namespace velmora::http
