#pragma once

// libcurl, opened the first time a network call or a URL parse needs it rather than when the
// program starts: most runs (a snapshot, a save, the first frame) never touch the network, and
// linking libcurl made every one of them load it and its TLS stack. The header stays for the
// types and constants; every call goes through this table.
//
// A build configured with LANJIAN_TEST_HOOKS (the test builds, never a release) opens the file
// the environment variable LANJIAN_CURL_LIBRARY names instead, so tests can see a machine
// without it.

#include <curl/curl.h>

#include <type_traits>

#include "base/result.h"

namespace lanjian {

inline constexpr const char* kCurlLibraryVariable = "LANJIAN_CURL_LIBRARY";

#ifdef __APPLE__
inline constexpr const char* kCurlLibrary = "libcurl.4.dylib";
#else
inline constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

struct CurlFunctions {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* easy);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** text, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
  void (*free)(void* text);

  // curl reads an option's value as a long, a curl_off_t or a pointer, by the option. Through
  // a function pointer the header's own type checks are gone, and an int would be read as a
  // long from a variadic call: only those three types compile here.
  template <typename Value>
  CURLcode set(CURL* easy, CURLoption option, Value value) const {
    static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> ||
                      std::is_pointer_v<Value>,
                  "curl options take a long, a curl_off_t or a pointer");
    return easy_setopt(easy, option, value);
  }
};

// The functions of the library file `file`, opened and initialised; fails with
// `network_library_missing` when the file cannot be opened or lacks one of them.
[[nodiscard]] Result<CurlFunctions> open_curl(const char* file);

// The process's libcurl, opened once on the first call (from any thread); every later call
// answers as the first did.
[[nodiscard]] Result<const CurlFunctions*> curl_functions();

}  // namespace lanjian
