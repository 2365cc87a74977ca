// The command line's memory for the pull cache: a whole number of MB, 0 turning it off.

#include "server/options.h"

#include "failure_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanjian::server {
namespace {

// Each case gives the command words; a set megabytes means the words are accepted with that value,
// and an unset one means they are refused with exactly `error`.
TEST(Options, ThePullCacheTakesAWholeNumberOfMegabytes) {
  struct Case {
    std::vector<std::string_view> words;
    std::optional<std::size_t> megabytes;  // unset: refused with `error`
    std::string error;
  };
  // With no option the cache gets 64 MB; 0 is accepted, 1048576 is the largest accepted value, so
  // 1048577 is refused, as are a negative number and a unit suffix.
  const std::vector<Case> cases = {
      {{"serve"}, 64, ""},
      {{"--pull-cache-mb", "0", "serve"}, 0, ""},
      {{"--pull-cache-mb", "512", "serve"}, 512, ""},
      {{"--pull-cache-mb", "-1", "serve"},
       std::nullopt,
       "--pull-cache-mb needs a number of MB from 0 to 1048576, not -1"},
      {{"--pull-cache-mb", "1048577", "serve"},
       std::nullopt,
       "--pull-cache-mb needs a number of MB from 0 to 1048576, not 1048577"},
      {{"--pull-cache-mb", "64MB", "serve"},
       std::nullopt,
       "--pull-cache-mb needs a number of MB from 0 to 1048576, not 64MB"},
      {{"--pull-cache-mb"}, std::nullopt, "--pull-cache-mb needs a value"},
  };
  for (const Case& c : cases) {
    // Traced by the first and last word, so "--pull-cache-mb 512 serve" shows as "--pull-cache-mb
    // serve", and the lone flag shows twice.
    SCOPED_TRACE(std::string(c.words.front()) + " " + std::string(c.words.back()));
    const auto options = parse_options(c.words);
    if (c.megabytes) {
      ASSERT_TRUE(options) << said(options.error());
      EXPECT_EQ(options->pull_cache_mb, *c.megabytes);
    } else {
      ASSERT_FALSE(options);
      // said() gives the failure's text, which must match the expected message whole.
      EXPECT_EQ(said(options.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace lanjian::server
