#pragma once
// libcurl, loaded when the first transfer or address check needs it rather than at the program's
// start. Linked into the program, libcurl brings a dozen libraries of its own (GnuTLS, LDAP, SSH,
// RTMP and theirs) into every start: each is mapped and relocated before the first window can
// open, and each lengthens the search of every symbol the libraries after it bind. The first
// transfer comes after the windows are up.

#include <curl/curl.h>

#include "base/result.h"

namespace velmora::http {

// The entry points the HTTP client calls.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// Opens the shared library `file` (kept open for the rest of the process), resolves every entry
// point and runs libcurl's global set-up. Fails with the loader's reason.
Result<const CurlLibrary*> load_curl_library(const char* file);

// The system's libcurl, loaded by the first call; later calls answer the same table, or the same
// error. Safe to call from any thread.
Result<const CurlLibrary*> curl_library();

}  // namespace velmora::http
