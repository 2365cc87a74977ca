// The per-account cache of compressed pull answers: made once per revision however many ask,
// never older than the revision asked for, bounded by its bytes with the least recently used
// going first, and keeping no failure.

#include "server/pull_cache.h"

#include "failure_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lanjian::testing {
namespace {

using server::CachedPull;
using server::PullCache;

// A maker that counts its calls and answers `text`.
struct Maker {
  std::string text;
  std::atomic<int> calls{0};
  PullCache::Make make() {
    return [this]() -> Result<std::string> {
      ++calls;
      return text;
    };
  }
};

TEST(PullCache, AnswersEachRevisionFromOneMakingAndNeverAnOlderOne) {
  PullCache cache(1 << 20);
  Maker first{"library at 5"};
  const auto made = cache.answer("alice", 5, first.make());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made->body, "library at 5");
  EXPECT_EQ(made->revision, 5);

  // The same revision, or a pull that read an older one: the answer kept, at least as new.
  for (const std::int64_t asked : {5, 4}) {
    const auto kept = cache.answer("alice", asked, first.make());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept->body, "library at 5");
    EXPECT_EQ(kept->revision, 5) << "the tag names what the answer is";
  }
  EXPECT_EQ(first.calls, 1);

  // A newer revision is made again; another account has its own.
  Maker newer{"library at 6"};
  EXPECT_EQ(*cache.answer("alice", 6, newer.make())->body, "library at 6");
  Maker bobs{"bob's"};
  EXPECT_EQ(*cache.answer("bob", 6, bobs.make())->body, "bob's");
  EXPECT_EQ(newer.calls + bobs.calls, 2);
  EXPECT_EQ(cache.bytes_kept(), std::string("library at 6").size() + std::string("bob's").size());
}

TEST(PullCache, PullsAskingAtOnceWaitForOneMaking) {
  PullCache cache(1 << 20);
  std::atomic<int> calls{0};
  const PullCache::Make slow = [&]() -> Result<std::string> {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string("library");
  };
  std::vector<std::thread> pulls;
  std::atomic<int> served{0};
  for (int at = 0; at < 8; ++at) {
    pulls.emplace_back([&] {
      const auto answer = cache.answer("alice", 1, slow);
      if (answer && *answer->body == "library") ++served;
    });
  }
  for (auto& pull : pulls) pull.join();
  EXPECT_EQ(served, 8);
  EXPECT_EQ(calls, 1);
}

TEST(PullCache, KeepsNoFailureAndNothingBeyondItsLimit) {
  PullCache cache(100);
  const PullCache::Make failing = []() -> Result<std::string> {
    return fail_text("the database is busy");
  };
  const auto failed = cache.answer("alice", 1, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(said(failed.error()), "the database is busy");
  Maker after{"library"};
  EXPECT_TRUE(cache.answer("alice", 1, after.make()));
  EXPECT_EQ(after.calls, 1) << "the failure was not kept";

  const PullCache::Make throwing = []() -> Result<std::string> {
    throw std::runtime_error("out of memory");
  };
  EXPECT_THROW((void)cache.answer("bob", 1, throwing), std::runtime_error);
  Maker retried{"bob's"};
  EXPECT_TRUE(cache.answer("bob", 1, retried.make()));
  EXPECT_EQ(retried.calls, 1) << "a throw leaves nothing that waits forever";

  Maker large{std::string(101, 'x')};
  const auto handed = cache.answer("carol", 1, large.make());
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->body->size(), 101u) << "handed out all the same";
  EXPECT_TRUE(cache.answer("carol", 1, large.make()));
  EXPECT_EQ(large.calls, 2) << "an answer beyond the limit is not kept";
}

TEST(PullCache, TheLeastRecentlyUsedGoFirst) {
  PullCache cache(250);
  Maker a{std::string(100, 'a')}, b{std::string(100, 'b')}, c{std::string(100, 'c')};
  ASSERT_TRUE(cache.answer("a", 1, a.make()));
  ASSERT_TRUE(cache.answer("b", 1, b.make()));
  ASSERT_TRUE(cache.answer("a", 1, a.make()));  // a is used again: b is now the oldest
  ASSERT_TRUE(cache.answer("c", 1, c.make()));
  EXPECT_LE(cache.bytes_kept(), 250u);
  ASSERT_TRUE(cache.answer("a", 1, a.make()));
  ASSERT_TRUE(cache.answer("c", 1, c.make()));
  ASSERT_TRUE(cache.answer("b", 1, b.make()));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(b.calls, 2) << "b went to make room for c";
}

}  // namespace
}  // namespace lanjian::testing
