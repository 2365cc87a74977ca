// Semantic versions: what reads as one, and the order of precedence.

#include "base/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanjian {
namespace {

// Leading zeros are refused in the three numbers and in numeric pre-release identifiers but
// allowed in build metadata; empty identifiers, characters other than ASCII letters, digits and
// hyphens, and surrounding text are all refused.
TEST(SemanticVersion, ReadsExactlyTheVersionsTheGrammarAllows) {
  struct Case {
    const char* text;
    bool valid;
  };
  // 18446744073709551615 is the largest value a 64-bit unsigned number holds, so one more must
  // fail rather than wrap around.
  const Case cases[] = {
      {"0.0.0", true},
      {"1.2.3", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3+build..1", false},
      {"1.2.3-alpha_1", false},
      {"1.2.3+a+b", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"-1.2.3", false},
      {"1.2.-3", false},
      {"18446744073709551616.0.0", false},
      {"1.2.3-é", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid);
  }
  // The pre-release part is split at dots into identifiers, while the build part is kept as one
  // string.
  const auto version = parse_semantic_version("1.20.300-rc.1+exp.7");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 20u);
  EXPECT_EQ(version->patch, 300u);
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(version->build, "exp.7");
}

// Numeric identifiers compare as numbers (beta.2 before beta.11) and sort before alphanumeric
// ones; a shorter list that is a prefix comes first; a pre-release comes before its release.
TEST(SemanticVersion, OrdersByPrecedenceNotByText) {
  // Each follows the one before it.
  const std::vector<std::string> ascending = {
      "0.9.0",
      "0.10.0-alpha",
      "0.10.0-alpha.1",
      "0.10.0-alpha.beta",
      "0.10.0-beta",
      "0.10.0-beta.2",
      "0.10.0-beta.11",
      "0.10.0-rc.1",
      "0.10.0",
      "0.10.1",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999",
      "1.0.0-a",
      "1.0.0",
      "1.9.0",
      "1.10.0",
      "2.0.0",
  };
  // Each neighbouring pair is checked in both orders, so precedence must return a negative and a
  // positive result rather than the same sign.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    // The test stops here if either fails to parse, so the dereferences below always have a value.
    ASSERT_TRUE(lower && higher);
    EXPECT_TRUE(precedence(*lower, *higher) < 0);
    EXPECT_TRUE(precedence(*higher, *lower) > 0);
  }
  // Build metadata does not count.
  const auto built = parse_semantic_version("1.0.0+build.9");
  // A pre-release identifier beyond 64 bits still orders after 10 in the list, so numeric
  // identifiers need not fit a number type.
  const auto plain = parse_semantic_version("1.0.0");
  // Only the sign of precedence is tested; equal precedence must give zero even though the texts
  // differ.
  EXPECT_TRUE(precedence(*built, *plain) == 0);
}

}  // namespace
}  // namespace lanjian
