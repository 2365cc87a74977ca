#pragma once

// Owners for the libcurl handles of this layer.

#include <curl/curl.h>

#include <memory>

namespace lanjian {

struct CurlRelease {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlRelease>;
using CurlUrl = std::unique_ptr<CURLU, CurlRelease>;
using CurlList = std::unique_ptr<curl_slist, CurlRelease>;
using CurlText = std::unique_ptr<char, CurlRelease>;

}  // namespace lanjian
