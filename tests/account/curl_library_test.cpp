/*
 * Checks that the system's curl library loads with working functions and is opened only once per
 * process, and that a library or function that cannot be found fails as network_library_missing.
 * That failure is worded the same way in Chinese and English, and the loader's own text reaches
 * only the log.
 */
#include "account/curl_library.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lanjian::testing {
namespace {

TEST(CurlLibrary, TheSystemsLibraryGivesEveryFunctionInitialised) {
  // The strerror texts prove that the looked-up functions really are curl's, not merely that they
  // are non-null.
  const Result<CurlFunctions> curl = open_curl(kCurlLibrary);
  ASSERT_TRUE(curl) << curl.error();
  EXPECT_STREQ(curl->easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  EXPECT_STREQ(curl->url_strerror(CURLUE_BAD_SCHEME), "Bad scheme");
  // A handle made, given an option through the checked setter, and released.
  CURL* easy = curl->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl->set(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  curl->easy_cleanup(easy);

  // curl_functions hands out a pointer to one shared table, so two calls giving equal pointers
  // show that the library was loaded once.
  const Result<const CurlFunctions*> process = curl_functions();
  ASSERT_TRUE(process) << process.error();
  const Result<const CurlFunctions*> again = curl_functions();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *process) << "opened once for the process";
}

struct Missing {
  const char* name;
  const char* file;
  // The file name is all the user's words show; the loader's detail, such as the missing
  // curl_global_init in a library that opens but is not curl, appears only in log_line.
  const char* logged;  // in the loader's text, which only the log gets
};
constexpr Missing kMissing[] = {
    {"no such file", "libcurl-absent.so.4", "libcurl-absent.so.4"},
    // A library that opens but is not curl: the first function looked for is missing.
    {"not curl", "libz.so.1", "curl_global_init"},
};

TEST(CurlLibrary, AMissingLibraryOrFunctionIsNamedInBothLanguages) {
  for (const Missing& c : kMissing) {
    SCOPED_TRACE(c.name);
    const Result<CurlFunctions> curl = open_curl(c.file);
    ASSERT_FALSE(curl);
    const Failure& failure = curl.error();
    EXPECT_EQ(failure.code, ErrorCode::network_library_missing);
    // The expected words repeat the file name the test asked for, whichever way the loading
    // failed.
    EXPECT_EQ(words(failure, Language::zh),
              std::string("无法载入网络库 ") + c.file + "，联网功能不可用；请安装它后重试");
    EXPECT_EQ(words(failure, Language::en), std::string("Cannot load the network library ") +
                                                c.file +
                                                ", so nothing that needs the network works; "
                                                "install it and try again");
    const auto logged = log_line(failure);
    ASSERT_TRUE(logged);
    EXPECT_NE(logged->find(c.logged), std::string::npos) << *logged;
  }
}

}  // namespace
}  // namespace lanjian::testing
