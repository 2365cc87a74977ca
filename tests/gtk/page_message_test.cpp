/*
 * Checks the two pure helpers the GTK shell applies to page traffic: the origin test that decides
 * which URIs count as the application's own page, and the reader that turns a posted JSON string
 * into an action, an optional compact payload and an optional snapshot number. Each test walks a
 * table of inputs under SCOPED_TRACE, so a failing case names its own input.
 */
#include "shell/gtk/page_message.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include "shell/gtk/page_origin.h"

namespace lanjian::gtk {
namespace {

// A prefix match is not enough: a longer host, a port, user info or another scheme is each
// refused, while a path, query or fragment right after the host still counts as the page.
TEST(PageOrigin, OnlyTheOwnSchemeAndHostAreThePage) {
  const struct {
    const char* uri;
    bool page;
  } cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html?quick=1", true},
      {"app://localhost?x", true},
      {"app://localhost#top", true},
      {"app://localhost.example/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"app://localhost@evil.example/", false},
      {"app://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://lanjian.invalid/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_page_url(c.uri), c.page);
  }
  // page_url builds its URL under the own origin, so whatever it makes must pass is_page_url.
  EXPECT_EQ(page_url("index.html?quick=1"), "app://localhost/index.html?quick=1");
  EXPECT_TRUE(is_page_url(page_url("index.html")));
}

TEST(PageMessage, ReadsTheActionAndThePayloadAsCompactText) {
  const auto read =
      read_page_message(R"({ "payload": { "title": "笺", "tags": [ "a" ] }, "action": "save" })");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->action, "save");
  // The payload comes back re-serialised without spaces, keeping the non-ASCII title as written
  // rather than escaped, and the keys in their written order.
  EXPECT_EQ(read->payload, R"({"title":"笺","tags":["a"]})");

  const auto bare = read_page_message(R"({"action":"snapshot"})");
  ASSERT_TRUE(bare) << bare.error();
  // A missing payload is nullopt, while an explicit null is the text "null", so a handler can tell
  // the two apart.
  EXPECT_EQ(bare->payload, std::nullopt);

  const auto null_payload = read_page_message(R"({"action":"sync","payload":null})");
  ASSERT_TRUE(null_payload) << null_payload.error();
  EXPECT_EQ(null_payload->payload, "null");
  // held is only present when the message names it.
  EXPECT_EQ(null_payload->held, std::nullopt);

  const auto held =
      read_page_message(R"({"action":"save","payload":{},"held":18446744073709551615})");
  ASSERT_TRUE(held) << held.error();
  // The largest 64-bit unsigned value must come back exactly, so any rounding while reading the
  // number would fail here.
  EXPECT_EQ(held->held, 18446744073709551615u);
}

TEST(PageMessage, RefusesWhatIsNotOneMessage) {
  const struct {
    const char* text;
    const char* message;  // nullptr: the JSON reader's own text
  } cases[] = {
      {R"(["snapshot"])", "页面消息必须是一个 JSON 对象"},
      {R"("snapshot")", "页面消息必须是一个 JSON 对象"},
      {R"({"payload":{}})", "页面消息缺少文本字段 \"action\""},
      {R"({"action":7})", "页面消息缺少文本字段 \"action\""},
      {R"({"action":"save","held":-3})", "页面消息的 \"held\" 必须是快照的编号"},
      {R"({"action":"save","held":"3"})", "页面消息的 \"held\" 必须是快照的编号"},
      {R"({"action":"save","held":1.5})", "页面消息的 \"held\" 必须是快照的编号"},
      {R"({"action":"save",)", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_page_message(c.text);
    ASSERT_FALSE(read);
    if (c.message) {
      // said gives the failure's words; for malformed JSON only non-empty text is required, since
      // those words come from the JSON reader.
      EXPECT_EQ(said(read.error()), c.message);
    } else {
      EXPECT_FALSE(said(read.error()).empty());
    }
  }
}

}  // namespace
}  // namespace lanjian::gtk
