/*
 * Round-trip tests for the messages exchanged with the fetching helper. Requests, responses and
 * failures are encoded to text and decoded back unchanged, and anything that is not exactly one
 * whole, well-formed message is refused as malformed. The replaced fragments and the netstrings
 * helper show the format: length-prefixed fields written as length, colon, bytes and comma.
 */
#include "account/fetch_exchange.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanjian {
namespace {

using namespace std::chrono_literals;

// Bytes that a line- or separator-based format would take apart.
std::string awkward_bytes() {
  // Colons, commas, a newline, a NUL and a 0xff byte would each split or stop a separator- or
  // text-based reader; only the length prefixes carry them intact.
  std::string text = "12:,岚笺\n:,";
  text.push_back('\0');
  return text + "\xff end";
}

TEST(FetchExchange, RequestsArriveAsSent) {
  // The second request covers a non-ASCII host and path, an empty header value, a repeated header
  // whose order must survive, and a nonzero time limit.
  const FetchRequest requests[] = {
      {{"GET", "http://127.0.0.1:9/api/update?v=1.2.0&arch=x86_64", {}, "", 0ms}, Language::zh},
      {{"POST",
        "https://例子.example/提示",
        {{"Authorization", "Bearer a:b,c"},
         {"X-Empty", ""},
         {"X-Repeated", "1"},
         {"X-Repeated", "2"}},
        awkward_bytes(),
        1500ms},
       Language::en},
  };
  for (const FetchRequest& sent : requests) {
    SCOPED_TRACE(sent.request.url);
    const auto got = decode_fetch_request(encode_fetch_request(sent));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->request.method, sent.request.method);
    EXPECT_EQ(got->request.url, sent.request.url);
    EXPECT_EQ(got->request.headers, sent.request.headers);
    EXPECT_EQ(got->request.body, sent.request.body);
    EXPECT_EQ(got->request.time_limit, sent.request.time_limit);
    EXPECT_EQ(got->language, sent.language);
  }
}

TEST(FetchExchange, ResponsesArriveAsReceived) {
  const HttpResponse sent{
      206, {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x", ""}}, awkward_bytes()};
  const auto got = decode_fetch_outcome(encode_fetch_outcome(sent));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 206);
  EXPECT_EQ(got->headers, sent.headers);
  EXPECT_EQ(got->body, sent.body);
}

// The helper's failure reaches the program whole, so that it is worded as the program's own.
TEST(FetchExchange, FailuresArriveWhole) {
  // A system error number, a failure nested with within() whose texts hold a comma and a colon,
  // and free text of awkward bytes; comparing whole Failures checks that codes, details and
  // nesting all survive.
  const Failure failures[] = {
      fail_system(ErrorCode::network_unreachable, 111, "Couldn't connect to server"),
      within(ErrorCode::update_check_failed, fail(ErrorCode::network_timeout, "a, b", "c:d")),
      fail_text(awkward_bytes()),
  };
  for (const Failure& sent : failures) {
    SCOPED_TRACE(describe(sent));
    const auto got = decode_fetch_outcome(encode_fetch_outcome(sent));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), sent);
  }
}

TEST(FetchExchange, AnythingElseIsMalformed) {
  const std::string request = encode_fetch_request(
      {{"POST", "http://127.0.0.1:9/x", {{"A", "b"}}, "body", 0ms}, Language::en});
  const std::string response = encode_fetch_outcome(HttpResponse{200, {{"a", "b"}}, "body"});
  const std::string failure = encode_fetch_outcome(
      within(ErrorCode::update_check_failed, fail(ErrorCode::network_timeout)));
  // Every part of a message short of all of it, and more than all of it.
  std::vector<std::string> requests{"", "garbage", request + "0:,", response};
  std::vector<std::string> outcomes{"", "garbage", response + "0:,", failure + "x", request};
  // Every proper prefix of a message must fail, so a truncated read from the helper can never pass
  // as a complete message.
  for (std::size_t cut = 1; cut < request.size(); ++cut) requests.push_back(request.substr(0, cut));
  for (const std::string& whole : {response, failure}) {
    for (std::size_t cut = 1; cut < whole.size(); ++cut) outcomes.push_back(whole.substr(0, cut));
  }
  // Lengths and counts that do not fit, a language and codes that do not exist.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    // Only the first occurrence is replaced, and the fragment is assumed to appear in the
    // encoding.
    return text.replace(text.find(from), from.size(), to);
  };
  // A length too large for any count.
  requests.push_back(replaced(request, "4:POST", "99999999999999999999:POST"));
  // A header count that is negative.
  requests.push_back(replaced(request, "1:1,1:A", "2:-1,1:A"));
  requests.push_back(replaced(request, "2:en,", "2:fr,"));
  // A negative time limit in the field before the language.
  requests.push_back(replaced(request, "1:0,2:en", "2:-5,2:en"));
  // A response declaring far more headers than follow.
  outcomes.push_back(replaced(response, "1:1,1:a", "9:999999999,1:a"));
  const auto netstrings = [](std::initializer_list<std::string_view> fields) {
    std::string text;
    for (const auto field : fields)
      text += std::to_string(field.size()) + ":" + std::string(field) + ",";
    return text;
  };
  // Hand-built failures that carry the right tag but field values that, per the comment above, no
  // real failure has.
  outcomes.push_back(netstrings({"lanjian-fetch-failure-1", "65535", "", "", "0", "0"}));
  outcomes.push_back(netstrings({"lanjian-fetch-failure-1", "0", "", "", "0", "1", "65535"}));
  outcomes.push_back(netstrings({"lanjian-fetch-failure-1", "0", "", "", "0", "2", "0"}));
  for (const std::string& text : requests) {
    SCOPED_TRACE(text);
    const auto got = decode_fetch_request(text);
    ASSERT_FALSE(got);
    // Every bad request gets the same text.
    EXPECT_EQ(said(got.error()), "the fetching helper's request is malformed");
  }
  for (const std::string& text : outcomes) {
    SCOPED_TRACE(text);
    const auto got = decode_fetch_outcome(text);
    ASSERT_FALSE(got);
    // An outcome's text names the part that is wrong, so only its beginning and end are fixed.
    EXPECT_TRUE(said(got.error()).starts_with("the fetching helper's ")) << said(got.error());
    EXPECT_TRUE(said(got.error()).ends_with(" is malformed")) << said(got.error());
  }
}

}  // namespace
}  // namespace lanjian
