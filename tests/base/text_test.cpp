/*
 * Checks two text helpers against tables of named cases: utf16_length must count UTF-16 code
 * units, and trim_white_space must strip Unicode white space only at the two ends of a UTF-8
 * string.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lanjian {
namespace {

TEST(Utf16Length, CountsCodeUnitsAsJavaScriptDoes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;
  };
  // Code points above U+FFFF take a surrogate pair, so "mixed" counts 1 + 1 + 2 + 1 = 5 units for
  // its four code points.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"two-byte sequences", "ü\u00e9", 2},
      {"three-byte sequences", "岚笺", 2},
      {"ideographic space", "\u3000", 1},
      {"emoji outside the BMP", "\U0001F600", 2},
      {"mixed", "a岚\U0001F600\n", 5},
      {"last plane", "\U0010FFFF", 2},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message, because the loop alone would not say which row broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_length(c.text), c.units);
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // Zero width space and the byte order mark must stay, and white space between letters is kept.
  const Case cases[] = {
      {"nothing to trim", "a b", "a b"},
      {"ascii blanks", " \t\r\n\v\fa b \n", "a b"},
      {"ideographic space", "\u3000a\u3000", "a"},
      {"no-break and narrow spaces", "\u00a0\u202fa\u205f", "a"},
      {"next line, line and paragraph separators", "\u0085\u2028a\u2029", "a"},
      {"en quad to hair space", "\u2000\u200aa\u1680", "a"},
      {"inner white space kept", "\u3000a\u3000b\u3000", "a\u3000b"},
      {"only white space", " \u3000\n\u00a0", ""},
      {"zero width space is not white space", "\u200ba\u200b", "\u200ba\u200b"},
      {"byte order mark is not white space", "\ufeff", "\ufeff"},
      {"emoji at the edge", "\U0001F600 ", "\U0001F600"},
      {"ends just after a multi-byte letter", " 岚", "岚"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace lanjian
