#include "store/fingerprint.h"

#include <gtest/gtest.h>

#include "backup_fixture.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;
using testing::prompt;

// Prompts whose compact text exercises every escape and the long-word scan.
std::vector<Prompt> tricky_prompts() {
  std::vector<Prompt> prompts;
  prompts.push_back(prompt("a", "", "plain"));
  prompts.push_back(
      prompt("b", "quote \" and \\ backslash", "tab\there\nnew\rret\b\f", {"", "x", "标签"}));
  prompts.push_back(prompt("c", std::string("nul\0and\x1f\x7f", 9), "😀 emoji", {"a,b"}));
  Prompt full = prompt("d", std::string(64, 'w') + "\"" + std::string(30, 'z'),
                       std::string(1000, 'y') + "\\" + std::string(9, 'q'));
  full.last_used_at = "2026-01-03T00:00:00.000Z";
  full.deleted_at = "2026-01-04T00:00:00.000Z";
  full.conflict_of = "a";
  full.revision = -9'223'372'036'854'775'807 - 1;
  prompts.push_back(full);
  Prompt big = prompt("e", "t", "b");
  big.revision = 9'223'372'036'854'775'807;
  prompts.push_back(big);
  Prompt tombstone = prompt("f", "", "");
  tombstone.deleted_at = tombstone.purged_at = "2026-01-05T00:00:00.000Z";
  prompts.push_back(tombstone);
  return prompts;
}

TEST(ClassifyRow, TheWritersOwnFormIsRecognised) {
  for (const Prompt& p : tricky_prompts()) {
    SCOPED_TRACE(prompt_text(p));
    EXPECT_EQ(classify_row(prompt_text(p)), p.purged_at ? RowForm::purged : RowForm::live);
  }
}

TEST(ClassifyRow, AnyOtherFormIsNot) {
  const std::string base = prompt_text(prompt("a", "t", "b", {"x"}));
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cases[] = {
      replaced(R"("id":"a","title":"t")", R"("title":"t","id":"a")"),
      replaced(R"("title":"t")", R"("title": "t")"),
      replaced(R"("body":"b")", R"("body":"\u0062")"),
      replaced(R"("body":"b")", R"("body":"\/")"),
      replaced(R"("body":"b")", R"("body":"\u001F")"),
      replaced(R"("body":"b")", R"("body":"\u000a")"),
      replaced(R"("body":"b")", "\"body\":\"raw\nline\""),
      replaced(R"("body":"b")", "\"body\":\"\xff\""),
      replaced(R"("revision":0)", R"("revision":-0)"),
      replaced(R"("revision":0)", R"("revision":01)"),
      replaced(R"("revision":0)", R"("revision":1.0)"),
      replaced(R"("revision":0)", R"("revision":9223372036854775808)"),
      replaced(R"(,"revision":0)", ""),
      replaced(R"("revision":0})", R"("revision":0,"extra":1})"),
      replaced(R"("conflict_of":null)", R"("conflict_of":5)"),
      replaced(R"("tags":["x"])", R"("tags":["x",])"),
      base + " ",
      "{}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_row(text), RowForm::other);
  }
}

class FingerprintTest : public testing::LibraryTest {
 protected:
  std::uint64_t from_entries(std::string_view owner = "guest") {
    auto entries = store().load_entries(owner, false);
    EXPECT_TRUE(entries) << entries.error();
    return content_fingerprint(*entries);
  }

  void put_raw(std::string_view id, std::string_view data) {
    auto insert = Statement::prepare(
        store().connection(),
        "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES('guest',?,?,NULL,0)");
    ASSERT_TRUE(insert);
    insert->bind(1, id).bind(2, data);
    ASSERT_TRUE(insert->run());
  }
};

TEST_F(FingerprintTest, TheStoredRowsGiveTheSameValueAsTheLoadedPrompts) {
  for (const Prompt& p : tricky_prompts()) put(p);
  auto quick = stored_fingerprint(store(), "guest");
  ASSERT_TRUE(quick) << quick.error();
  ASSERT_TRUE(*quick);
  EXPECT_EQ(**quick, from_entries());

  auto empty = stored_fingerprint(store(), "nobody");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, content_fingerprint({}));
}

// A row written by an earlier build reads as the same prompt but is not in the writer's form:
// the automatic backup falls back to the loaded prompts and stores the same value as ever.
TEST_F(FingerprintTest, ARowInAnotherFormFallsBackToTheLoadedPrompts) {
  put(prompt("a", "t", "b"));
  put_raw("b", R"({"title":"caf\u00e9","id":"b","body":"x","tags":[],)"
               R"("created_at":"c","updated_at":"u"})");
  auto quick = stored_fingerprint(store(), "guest");
  ASSERT_TRUE(quick);
  EXPECT_FALSE(*quick);

  ASSERT_TRUE(store().backup("guest", false));
  EXPECT_EQ(store().get("backup-content:guest")->value(), std::to_string(from_entries()));

  // Stored in the writer's form now, the same prompt gives the same fingerprint: no backup.
  put(store().entry("guest", "b")->value().prompt);
  const fs::path day = dir_.path() / "data" / "backups" / "guest" / "2026-03-01";
  fs::remove_all(day);
  ASSERT_TRUE(store().backup("guest", false));
  EXPECT_FALSE(fs::exists(day));
}

}  // namespace
}  // namespace lanjian
