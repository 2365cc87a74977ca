#pragma once

// Owners for the libcurl handles of this layer, released through the functions that made them.

#include <curl/curl.h>

#include <memory>

#include "account/curl_library.h"

namespace lanjian {

struct CurlRelease {
  const CurlFunctions* curl = nullptr;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
  void operator()(char* text) const { curl->free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlRelease>;
using CurlUrl = std::unique_ptr<CURLU, CurlRelease>;
using CurlList = std::unique_ptr<curl_slist, CurlRelease>;
using CurlText = std::unique_ptr<char, CurlRelease>;

}  // namespace lanjian
