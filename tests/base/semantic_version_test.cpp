#include "base/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanjian {
namespace {

TEST(SemanticVersion, ReadsOnlyWhatTheFormatAllows) {
  const auto read = read_semantic_version("12.3.45-rc.1+build.7");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->major, 12u);
  EXPECT_EQ(read->minor, 3u);
  EXPECT_EQ(read->patch, 45u);
  EXPECT_EQ(read->pre_release, (std::vector<std::string>{"rc", "1"}));

  for (const char* refused : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                              "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "v1.2.3", "1.2.3 ",
                              "../1.2.3", "1.2.3/x", "-1.2.3", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(read_semantic_version(refused));
  }
  EXPECT_TRUE(read_semantic_version("0.0.0"));
  EXPECT_TRUE(read_semantic_version("1.2.3-0a.x-y"));
  EXPECT_TRUE(read_semantic_version("18446744073709551615.0.0"));
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Ascending, as the format's own example lists them, with numbers that text order gets wrong.
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.2.0",       "1.10.0",        "2.0.0",
                                              "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto lower = *read_semantic_version(ascending[i]);
    const auto higher = *read_semantic_version(ascending[i + 1]);
    EXPECT_LT(lower, higher);
    EXPECT_GT(higher, lower);
  }
  EXPECT_EQ(*read_semantic_version("1.0.0+a"), *read_semantic_version("1.0.0+b"));
}

}  // namespace
}  // namespace lanjian
