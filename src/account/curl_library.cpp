#include "account/curl_library.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

namespace lanjian {
namespace {

const char* chosen_library() {
#ifdef LANJIAN_TEST_HOOKS
  const char* chosen = secure_getenv(kCurlLibraryVariable);
  if (chosen && *chosen != '\0') return chosen;
#endif
  return kCurlLibrary;
}

// dlerror's text names the file or the symbol; it goes to the log, the file to the words.
// The C library keeps that text per thread, and it is read right after the call that set it.
Failure not_loaded(const char* file) {
  const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe)
  return fail(ErrorCode::network_library_missing, file, reason ? reason : "");
}

template <typename Function>
bool resolve(void* library, const char* name, Function*& target) {
  target = reinterpret_cast<Function*>(dlsym(library, name));
  return target != nullptr;
}

}  // namespace

Result<CurlFunctions> open_curl(const char* file) {
  // Never closed: curl keeps global state (TLS, the resolver) for the life of the process.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) return not_loaded(file);
  CurlFunctions curl{};
  const bool complete = resolve(library, "curl_global_init", curl.global_init) &&
                        resolve(library, "curl_easy_init", curl.easy_init) &&
                        resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                        resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                        resolve(library, "curl_easy_perform", curl.easy_perform) &&
                        resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                        resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
                        resolve(library, "curl_share_init", curl.share_init) &&
                        resolve(library, "curl_share_setopt", curl.share_setopt) &&
                        resolve(library, "curl_share_cleanup", curl.share_cleanup) &&
                        resolve(library, "curl_slist_append", curl.slist_append) &&
                        resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
                        resolve(library, "curl_url", curl.url) &&
                        resolve(library, "curl_url_cleanup", curl.url_cleanup) &&
                        resolve(library, "curl_url_set", curl.url_set) &&
                        resolve(library, "curl_url_get", curl.url_get) &&
                        resolve(library, "curl_url_strerror", curl.url_strerror) &&
                        resolve(library, "curl_free", curl.free);
  if (!complete) {
    Failure failure = not_loaded(file);
    dlclose(library);
    return failure;
  }
  // Not thread-safe in curl's older releases, hence here, where only one thread gets.
  if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail_text(curl.easy_strerror(code));
  }
  return curl;
}

Result<const CurlFunctions*> curl_functions() {
  static const Result<CurlFunctions> opened = open_curl(chosen_library());
  if (!opened) return opened.error();
  return &*opened;
}

}  // namespace lanjian
