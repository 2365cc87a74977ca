/*
 * Checks the store's plain-text export by comparing the whole output of export_text byte for byte.
 * The fixture writes five guest rows and one row for another owner. The expected texts show the
 * layout: a fixed top heading, then for each entry a level-two heading from its title, an optional
 * tag line, one status line each for the trash and for a conflict copy, then the body and a
 * closing rule. A row that cannot be read makes the call return an error instead of partial text.
 */
#include "store/render.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"

namespace lanjian {
namespace {

using testing::prompt;

class RenderTest : public testing::LibraryTest {
 protected:
  // Stored in id order b < c < d whatever the order of writing; a purged entry, and another
  // owner's entry, which must never show.
  void SetUp() override {
    LibraryTest::SetUp();
    Prompt trashed_copy = prompt("c-2", "Trashed copy", "body two");
    trashed_copy.deleted_at = "2026-02-01T00:00:00.000Z";
    trashed_copy.conflict_of = "b-1";
    put(trashed_copy);

    // The title's CR LF and lone LF each become one space in the heading ("x  y z"). The body's
    // own "---" and "#" lines are written unchanged.
    put(prompt("b-1", "x\r\ny\nz", "line one\n---\n# not a heading", {"写作", "b c"}));

    Prompt tombstone = prompt("a-0", "", "");
    tombstone.deleted_at = tombstone.purged_at = "2026-02-02T00:00:00.000Z";
    put(tombstone);

    put(prompt("d-3", "", "中文正文"));
    put(prompt("b-0", "other owner", "hidden"), "someone");
  }
};

TEST_F(RenderTest, WritesEveryLiveEntryInIdOrder) {
  auto text = store().export_text("guest", {});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "# 岚笺\n\n"
            "## x  y z\n\n"
            "标签：写作, b c\n\n"
            "line one\n---\n# not a heading\n\n---\n\n"
            "## Trashed copy\n\n"
            "状态：回收站\n\n"
            "状态：冲突副本（保留待处理）\n\n"
            "body two\n\n---\n\n"
            "## \n\n"
            "中文正文\n\n---\n\n");
}

TEST_F(RenderTest, SelectsListedIdsOnceAndNeverATombstone) {
  // Duplicates, the unknown id, the purged a-0 and the wrongly cased B-1 are all dropped, so d-3
  // is written once and nothing else.
  auto text = store().export_text("guest", {"d-3", "a-0", "missing", "d-3", "B-1"});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "# 岚笺\n\n## \n\n中文正文\n\n---\n\n");

  auto nothing = store().export_text("guest", {"missing"});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "# 岚笺\n\n");
  auto empty_owner = store().export_text("nobody", {});
  ASSERT_TRUE(empty_owner);
  EXPECT_EQ(*empty_owner, "# 岚笺\n\n");
}

TEST_F(RenderTest, AnUnreadableRowFailsTheWholeText) {
  put_unreadable_row("guest");
  auto text = store().export_text("guest", {});
  ASSERT_FALSE(text);
  EXPECT_EQ(said(text.error()).rfind("missing field `id`", 0), 0u) << text.error();
}

}  // namespace
}  // namespace lanjian
