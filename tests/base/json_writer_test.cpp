#include "base/json_writer.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_value.h"

namespace lanjian {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  JsonWriter writer(out);
  writer.string(text);
  return out;
}

TEST(JsonWriter, EscapesAsJsonStringify) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls in lowercase hex", std::string("\0\x01\x1f\x0b\x1b", 5),
       R"("\u0000\u0001\u001f\u000b\u001b")"},
      {"delete is not escaped", "\x7f", "\"\x7f\""},
      {"slash is not escaped", "a/b", R"("a/b")"},
      {"non-ASCII written raw", "岚笺 ü \U0001F600", "\"岚笺 ü \U0001F600\""},
      {"line separators written raw", "\u2028\u2029", "\"\u2028\u2029\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

// nlohmann's dump without ASCII escaping writes strings the way JSON.stringify does. Each
// character also stands at every offset of two blocks of plain bytes, which the writer skips
// sixteen or eight at a time, and next to a multi-byte character.
TEST(JsonWriter, EveryAsciiCharacterMatchesAnIndependentWriter) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const std::string character(1, static_cast<char>(c));
    const std::string text = "<" + character + ">";
    EXPECT_EQ(json_string(text), nlohmann::json(text).dump());
    for (std::size_t offset = 0; offset < 34; ++offset) {
      const std::string long_text =
          std::string(offset, 'a') + character + "标" + std::string(33 - offset, 'b') + character;
      EXPECT_EQ(json_string(long_text), nlohmann::json(long_text).dump()) << offset;
    }
  }
}

TEST(JsonWriter, CompactNesting) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(-1);
  w.unsigned_integer(18446744073709551615u);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("b");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[-1,18446744073709551615,false,null,{}],"b":[]})");
}

// The restore file is indented by two spaces, as JSON.stringify(value, null, 2) writes it.
TEST(JsonWriter, IndentedFormMatchesJsonStringify) {
  std::string out;
  JsonWriter w(out, 2);
  w.begin_object();
  w.key("list");
  w.begin_array();
  w.string("x");
  w.begin_object();
  w.key("k");
  w.integer(1);
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"k\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {}\n"
            "}");
}

// Whatever number the writer is given, its own reader takes the text back as the same value;
// what JSON cannot carry (NaN, the infinities) is written null, as JSON.stringify does.
TEST(JsonWriter, NumbersReadBackAsWritten) {
  const struct {
    double number;
    std::string_view text;  // empty: any text that reads back as the number
  } cases[] = {
      {0.0, "0"},
      {-2.5, "-2.5"},
      {1234.0, "1234"},
      {1e15, ""},
      {1.2345678901234568e20, ""},
      {-1.2345678901234568e20, ""},
      {1e20, ""},
      {18446744073709551616.0, ""},
      {-9223372036854777856.0, ""},
      {1.7976931348623157e308, ""},
      {5e-324, ""},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    std::string out;
    JsonWriter writer(out);
    writer.floating(c.number);
    SCOPED_TRACE(out);
    if (!c.text.empty()) {
      EXPECT_EQ(out, c.text);
    }
    const auto value = parse_json(parser, out);
    ASSERT_TRUE(value) << value.error();
    if (std::isfinite(c.number)) {
      EXPECT_EQ(value->get_double().value(), c.number);
    } else {
      EXPECT_TRUE(value->is_null());
    }
  }
}

TEST(JsonValue, WritesParsedValuesWithKeysSortedAtEveryLevel) {
  simdjson::dom::parser parser;
  const auto value = parse_json(
      parser,
      R"({"b":1,"a":{"z":[{"y":true,"x":null}],"Z":"\u00e9"},"_":18446744073709551615,"c":-2.5})");
  ASSERT_TRUE(value) << value.error();
  std::string out;
  JsonWriter w(out);
  write_json_value(w, *value);
  EXPECT_EQ(out,
            R"({"_":18446744073709551615,"a":{"Z":"é","z":[{"x":null,"y":true}]},"b":1,"c":-2.5})");
}

TEST(JsonValue, ParseFailureIsReported) {
  simdjson::dom::parser parser;
  for (const std::string_view text : {"{", "[1,]", "\"\xff\"", "{} {}"}) {
    SCOPED_TRACE(text);
    const auto value = parse_json(parser, text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().code, ErrorCode::json_unreadable);
    EXPECT_FALSE(value.error().detail.empty());
  }
}

}  // namespace
}  // namespace lanjian
