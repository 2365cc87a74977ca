/*
 * Checks the form encoding and decoding of query text: which bytes are escaped, how repeated,
 * empty and malformed pairs decode, and that a path decoder leaves plus signs alone.
 */
#include "base/form_urlencoded.h"

#include <gtest/gtest.h>

namespace lanjian {
namespace {

// Letters, digits and * - . _ stay as they are, a space becomes +, and every other byte, ~ and !
// included, is escaped byte by byte.
TEST(FormUrlencoded, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"tavrin://auth?state=ab12", "tavrin%3A%2F%2Fauth%3Fstate%3Dab12"},
      {"a b+c&d=e", "a+b%2Bc%26d%3De"},
      {"*-._~!", "*-._%7E%21"},
      {"岚", "%E5%B2%9A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_encode(c.text), c.encoded);
  }
}

// Plus decodes to a space, a repeated key keeps its last value, a key without = gets an empty
// value, empty pieces are skipped, and broken escapes stay literal.
TEST(FormUrlencoded, DecodesPairsAsTheBrowserSendsThem) {
  struct Case {
    std::string_view query;
    FormPairs pairs;
  };
  const Case cases[] = {
      {"state=abc&token=t1", {{"state", "abc"}, {"token", "t1"}}},
      {"token=a+b%2Bc%3D", {{"token", "a b+c="}}},
      {"state=first&state=last", {{"state", "last"}}},
      {"token&state=", {{"token", ""}, {"state", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=%zz%4&b=%", {{"a", "%zz%4"}, {"b", "%"}}},
      {"a=%E5%B2%9A", {{"a", "岚"}}},
      // A byte that starts no UTF-8 sequence becomes U+FFFD rather than reaching JSON.
      {"a=%FFx", {{"a", "\uFFFDx"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(form_decode(c.query), c.pairs);
  }
}

// Unlike form_decode, + stays a plus here while %2F still becomes a slash.
TEST(FormUrlencoded, APathKeepsItsPlusSigns) {
  EXPECT_EQ(percent_decode("/download/1.0.0+build/a%20b+c%2F%zz"),
            "/download/1.0.0+build/a b+c/%zz");
}

// A literal % and multi-byte characters survive the round trip.
TEST(FormUrlencoded, DecodingUndoesEncoding) {
  const std::string text = "tavrin://auth?state=x y&z=岚笺%";
  EXPECT_EQ(form_decode("v=" + form_encode(text)).at("v"), text);
}

}  // namespace
}  // namespace lanjian
