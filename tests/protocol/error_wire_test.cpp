/*
 * Checks that the text passed to protocol::error_body reads back unchanged through
 * protocol::read_error, including an empty text, quotes, backslashes, a line break and non-ASCII
 * characters.
 */
#include "protocol/error_wire.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json_value.h"
#include "failure_text.h"

namespace lanjian {
namespace {

// Texts a careless writer would break.
constexpr const char* kTexts[] = {"", R"(a"b\c)", "line\nbreak", "无效令牌 ✓"};

TEST(ErrorBody, TheApplicationReadsTheRefusalTheServiceWrote) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    simdjson::dom::parser parser;
    const auto answer = parse_json(parser, protocol::error_body(text));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(protocol::read_error(*answer), text);
  }
  // Valid JSON with no text error member, or that is not an object at all, reads as no refusal
  // rather than as an error.
  for (const char* body : {"{}", R"({"error":null})", R"({"error":7})", R"(["e"])", R"("e")"}) {
    SCOPED_TRACE(body);
    simdjson::dom::parser parser;
    const auto answer = parse_json(parser, body);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(protocol::read_error(*answer), std::nullopt);
  }
}

}  // namespace
}  // namespace lanjian
