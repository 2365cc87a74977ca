/*
 * Table-driven checks of within_limits on a sample prompt: each case alters one field and states
 * whether the prompt still passes. The cases sit just either side of each bound, counted in UTF-16
 * code units, so an emoji counts two and a CJK character one. A body of only Unicode White_Space
 * counts as blank, and tag separators fail unless tag characters are left unchecked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/records.h"
#include "support/sample_prompt.h"

namespace lanjian {
namespace {

using testing::sample_prompt;

// Concatenates the piece the given number of times; with a multi-byte piece the byte length
// differs from the code-unit count, which separates the two measures.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// An emoji outside the Basic Multilingual Plane, two UTF-16 code units: 100 of them fill a title
// of 200, as do 99 of them plus two letters.
constexpr const char* kEmoji = "\U0001F600";

// One row: the change applied to a fresh sample prompt, and whether within_limits should then
// accept it.
struct LimitCase {
  const char* name;
  std::function<void(Prompt&)> change;
  bool passes;
};

TEST(Limits, BoundariesCountUtf16CodeUnits) {
  const LimitCase cases[] = {
      {"sample", [](Prompt&) {}, true},
      {"empty title", [](Prompt& p) { p.title.clear(); }, true},
      {"title of 200", [](Prompt& p) { p.title = repeat("t", 200); }, true},
      {"title of 201", [](Prompt& p) { p.title = repeat("t", 201); }, false},
      {"title of 200 CJK", [](Prompt& p) { p.title = repeat("岚", 200); }, true},
      {"title of 100 emoji", [](Prompt& p) { p.title = repeat(kEmoji, 100); }, true},
      {"title of 101 emoji", [](Prompt& p) { p.title = repeat(kEmoji, 101); }, false},
      {"title of 99 emoji and two letters", [](Prompt& p) { p.title = repeat(kEmoji, 99) + "ab"; },
       true},
      {"title of 99 emoji and three letters",
       [](Prompt& p) { p.title = repeat(kEmoji, 99) + "abc"; }, false},
      {"empty body", [](Prompt& p) { p.body.clear(); }, false},
      {"body of spaces and line breaks", [](Prompt& p) { p.body = "  \n\r\n\t "; }, false},
      {"body of ideographic spaces", [](Prompt& p) { p.body = "\u3000\u3000"; }, false},
      {"body of no-break and other White_Space",
       [](Prompt& p) { p.body = "\u00a0\u2028\u2003\u0085"; }, false},
      {"body of a zero width space is not blank", [](Prompt& p) { p.body = "\u200b"; }, true},
      {"body of 50,000", [](Prompt& p) { p.body = repeat("b", 50'000); }, true},
      {"body of 50,000 with leading spaces",
       [](Prompt& p) { p.body = repeat(" ", 10) + repeat("b", 49'990); }, true},
      {"body of 50,001", [](Prompt& p) { p.body = repeat("b", 50'001); }, false},
      {"body of 50,001 counting its leading spaces",
       [](Prompt& p) { p.body = repeat(" ", 10) + repeat("b", 49'991); }, false},
      {"body of 25,000 emoji", [](Prompt& p) { p.body = repeat(kEmoji, 25'000); }, true},
      {"body of 25,000 emoji and one letter",
       [](Prompt& p) { p.body = repeat(kEmoji, 25'000) + "b"; }, false},
      {"no tags", [](Prompt& p) { p.tags.clear(); }, true},
      {"20 tags", [](Prompt& p) { p.tags.assign(20, "t"); }, true},
      {"21 tags", [](Prompt& p) { p.tags.assign(21, "t"); }, false},
      {"tag of 50", [](Prompt& p) { p.tags = {repeat("t", 50)}; }, true},
      {"tag of 51", [](Prompt& p) { p.tags = {repeat("t", 51)}; }, false},
      {"tag of 25 emoji", [](Prompt& p) { p.tags = {repeat(kEmoji, 25)}; }, true},
      {"tag of 25 emoji and one letter", [](Prompt& p) { p.tags = {repeat(kEmoji, 25) + "t"}; },
       false},
      {"empty tag", [](Prompt& p) { p.tags = {""}; }, true},
      {"equal tags",
       [](Prompt& p) {
         // Duplicate tags do not break a limit.
         p.tags = {"same", "same"};
       },
       true},
      {"tag with a space", [](Prompt& p) { p.tags = {"two words"}; }, true},
      {"tag with a line feed", [](Prompt& p) { p.tags = {"a\nb"}; }, false},
      {"tag with a carriage return", [](Prompt& p) { p.tags = {"a\rb"}; }, false},
      {"tag with a comma", [](Prompt& p) { p.tags = {"a,b"}; }, false},
      {"tag with an ideographic comma", [](Prompt& p) { p.tags = {"a、b"}; }, false},
      {"tag with a fullwidth comma", [](Prompt& p) { p.tags = {"a，b"}; }, false},
      {"separator in the last of several tags",
       [](Prompt& p) {
         // The separator is caught even in the last tag, not only the first.
         p.tags = {"ok", "fine", "x，"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prompt prompt = sample_prompt();
    c.change(prompt);
    // The body length includes leading whitespace: 10 spaces and 49,991 letters make 50,001 and
    // fail.
    EXPECT_EQ(within_limits(prompt, TagCheck::characters), c.passes);
  }
}

// With TagCheck::length_only, commas, line breaks and fullwidth commas inside tags pass, but a tag
// of 51 still exceeds the length bound.
TEST(Limits, TagCharactersCanBeLeftUnchecked) {
  Prompt prompt = sample_prompt();
  prompt.tags = {"a,b", "c\nd", "e，f"};
  EXPECT_TRUE(within_limits(prompt, TagCheck::length_only));
  prompt.tags = {repeat("t", 51)};
  EXPECT_FALSE(within_limits(prompt, TagCheck::length_only));
}

}  // namespace
}  // namespace lanjian
