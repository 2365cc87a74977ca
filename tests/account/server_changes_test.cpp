/*
 * Tests how service answers reach the local prompt store: apply_acknowledgement settles, deletes
 * or only rebases a row after a pushed change is answered, and merge_remote folds a pulled prompt
 * into the owner's rows. Each test writes rows through put under kOwner and builds the service's
 * JSON with nlohmann::json. acknowledge dumps that JSON to text and parses it again with simdjson
 * before handing the element over. Rows are read back with row(), which gives nullopt when the
 * store has no entry for the id.
 */
#include "account/server_changes.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_value.h"
#include "store/store_fixture.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kOwner = "acc-1";

// Only id, title and revision vary, and the body is derived from the title, so a test can tell
// whose copy a row holds by its title alone.
json prompt_json(std::string_view id, std::string_view title, std::int64_t revision) {
  return {{"id", id},
          {"title", title},
          {"body", "body of " + std::string(title)},
          {"tags", json::array({"t"})},
          {"created_at", "2025-01-01T00:00:00.000Z"},
          {"updated_at", "2025-01-02T00:00:00.000Z"},
          {"last_used_at", nullptr},
          {"deleted_at", nullptr},
          {"purged_at", nullptr},
          {"conflict_of", nullptr},
          {"revision", revision}};
}

// read_prompt_text takes JSON text, so the fixture object is dumped first; prompt_json always
// supplies every field, so value() is taken unchecked.
Prompt prompt_of(const json& value) {
  simdjson::dom::parser parser;
  return read_prompt_text(parser, value.dump()).value();
}

class ServerChanges : public StoreTest {
 protected:
  // A row as the store keeps it.
  void put(std::string_view id, std::string_view title, std::int64_t revision,
           std::optional<std::string> operation, std::int64_t base_revision) {
    // operation becomes the row's pending operation_id (nullopt for a settled row) and
    // base_revision is set apart from the prompt's own revision, so tests can make the two differ.
    ASSERT_TRUE(
        store().put(kOwner, prompt_of(prompt_json(id, title, revision)), operation, base_revision));
  }
  // value() assumes the lookup itself succeeds; nullopt then means there is no row.
  std::optional<Entry> row(std::string_view id) { return store().entry(kOwner, id).value(); }

  Result<void> acknowledge(const json& acknowledgement) {
    const std::string text = acknowledgement.dump();
    // The element points into parser_'s document, which is why the parser is a member that
    // outlives the call to apply_acknowledgement; a parse failure is returned unchanged.
    auto element = parse_json(parser_, text);
    if (!element) return element.failure();
    return apply_acknowledgement(store(), kOwner, *element);
  }

  simdjson::dom::parser parser_;
};

// A matching operation_id lets the service's prompt replace the local one: revision 8 becomes both
// the prompt's and the base revision, and the operation is cleared, so nothing stays pending.
TEST_F(ServerChanges, AnAcknowledgementOfTheLatestChangeSettlesTheRow) {
  put("p1", "mine", 3, "op-1", 3);
  const json answer = {
      {"id", "p1"}, {"operation_id", "op-1"}, {"prompt", prompt_json("p1", "theirs", 8)}};
  ASSERT_TRUE(acknowledge(answer));
  const auto settled = row("p1");
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->prompt.title, "theirs");
  EXPECT_EQ(settled->prompt.revision, 8);
  EXPECT_EQ(settled->operation_id, std::nullopt);
  EXPECT_EQ(settled->base_revision, 8);
  EXPECT_FALSE(store().has_pending(kOwner).value());
}

TEST_F(ServerChanges, AnAcknowledgementWithoutAPromptDeletesTheRow) {
  // Each pass recreates p1. An absent prompt, null, a string and an array all count as no prompt,
  // and with accepted true the row is removed.
  for (const std::optional<json>& prompt :
       {std::optional<json>(), std::optional<json>(json()), std::optional<json>(json("text")),
        std::optional<json>(json::array())}) {
    SCOPED_TRACE(prompt ? prompt->dump() : "absent");
    put("p1", "mine", 3, "op-1", 3);
    json answer = {{"id", "p1"}, {"operation_id", "op-1"}, {"accepted", true}};
    if (prompt) answer["prompt"] = *prompt;
    ASSERT_TRUE(acknowledge(answer));
    EXPECT_EQ(row("p1"), std::nullopt);
  }
}

// When operation_id names the row's current operation, accepted false does not stop the settle;
// the conflict copy c1 is merged as a settled row at its own revision 1.
TEST_F(ServerChanges, AnAcknowledgementOfTheLatestChangeIgnoresAccepted) {
  put("p1", "mine", 3, "op-1", 3);
  const json answer = {{"id", "p1"},
                       {"operation_id", "op-1"},
                       {"accepted", false},
                       {"prompt", prompt_json("p1", "theirs", 4)},
                       {"conflict", prompt_json("c1", "conflict copy", 1)}};
  ASSERT_TRUE(acknowledge(answer));
  EXPECT_EQ(row("p1")->prompt.title, "theirs");
  EXPECT_EQ(row("p1")->operation_id, std::nullopt);
  const auto copy = row("c1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->operation_id, std::nullopt);
  EXPECT_EQ(copy->base_revision, 1);
}

TEST_F(ServerChanges, AnAcceptedOlderChangeMovesOnlyTheBaseRevision) {
  struct Case {
    std::string name;
    json extra;
    std::optional<std::string> row_operation;
    std::int64_t base_revision;
  };
  // The row is pending op-2 while the answer acknowledges op-1, so only base_revision moves. It
  // goes to an integer accepted_revision that fits in 64 bits, else to the prompt's revision, else
  // it stays at 2. accepted false or given as text leaves 2. A row without an operation moves too,
  // here to 7.
  const Case cases[] = {
      {"accepted_revision", {{"accepted", true}, {"accepted_revision", 5}}, "op-2", 5},
      {"accepted_revision over the prompt's",
       {{"accepted", true}, {"accepted_revision", 5}, {"prompt", prompt_json("p1", "x", 6)}},
       "op-2",
       5},
      {"the prompt's revision",
       {{"accepted", true}, {"prompt", prompt_json("p1", "x", 6)}},
       "op-2",
       6},
      {"accepted_revision not an integer",
       {{"accepted", true}, {"accepted_revision", 5.0}, {"prompt", prompt_json("p1", "x", 6)}},
       "op-2",
       6},
      {"accepted_revision past 64 bits",
       {{"accepted", true}, {"accepted_revision", 9223372036854775808ULL}},
       "op-2",
       2},
      {"neither", {{"accepted", true}}, "op-2", 2},
      {"not accepted", {{"accepted", false}, {"accepted_revision", 5}}, "op-2", 2},
      {"accepted as text", {{"accepted", "true"}, {"accepted_revision", 5}}, "op-2", 2},
      {"a row no longer pending", {{"accepted", true}, {"accepted_revision", 7}}, std::nullopt, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // put replaces the row each pass, so every case starts from revision 2 with base 2.
    put("p1", "edited again", 2, c.row_operation, 2);
    json answer = c.extra;
    answer["id"] = "p1";
    answer["operation_id"] = "op-1";
    ASSERT_TRUE(acknowledge(answer));
    const auto kept = row("p1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->prompt.title, "edited again");
    EXPECT_EQ(kept->prompt.revision, 2);
    EXPECT_EQ(kept->operation_id, c.row_operation);
    EXPECT_EQ(kept->base_revision, c.base_revision);
  }
}

// No row p9 exists and none is created, yet the conflict copy is still stored settled, keeping its
// conflict_of link.
TEST_F(ServerChanges, AnAcknowledgementForAnUnknownRowStillMergesItsConflictCopy) {
  json copy = prompt_json("c9", "copy", 3);
  copy["conflict_of"] = "p9";
  ASSERT_TRUE(acknowledge({{"id", "p9"},
                           {"operation_id", "op"},
                           {"prompt", prompt_json("p9", "theirs", 4)},
                           {"conflict", copy}}));
  EXPECT_EQ(row("p9"), std::nullopt);
  const auto merged = row("c9");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->prompt.conflict_of, "p9");
  EXPECT_EQ(merged->operation_id, std::nullopt);
  EXPECT_EQ(merged->base_revision, 3);
}

TEST_F(ServerChanges, MalformedAcknowledgementsAreRefusedBeforeTouchingAnything) {
  put("p1", "mine", 3, "op-1", 3);
  struct Case {
    json acknowledgement;
    std::string error;
  };
  // An array, a missing id and a numeric id share one message. A missing or null operation_id has
  // another. A prompt without a title reports the reader's missing-field text.
  const Case cases[] = {
      {json::array({"p1"}), "无效同步确认"},
      {{{"operation_id", "op-1"}}, "无效同步确认"},
      {{{"id", 1}, {"operation_id", "op-1"}}, "无效同步确认"},
      {{{"id", "p1"}}, "无效同步操作"},
      {{{"id", "p1"}, {"operation_id", nullptr}}, "无效同步操作"},
      {{{"id", "p1"}, {"operation_id", "op-1"}, {"prompt", {{"id", "p1"}}}},
       "missing field `title`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acknowledgement.dump());
    const Result<void> applied = acknowledge(c.acknowledgement);
    ASSERT_FALSE(applied);
    EXPECT_EQ(said(applied.error()), c.error);
    // op-1 still pending proves that nothing was applied before the refusal.
    EXPECT_EQ(row("p1")->operation_id, "op-1");
  }
}

// The conflict copy is checked only after p1 was written, so the failure comes back while p1
// already holds the service's prompt; the two steps are not one unit.
TEST_F(ServerChanges, AnInvalidConflictCopyFailsAfterTheRowWasSettled) {
  put("p1", "mine", 3, "op-1", 3);
  const Result<void> applied = acknowledge({{"id", "p1"},
                                            {"operation_id", "op-1"},
                                            {"prompt", prompt_json("p1", "theirs", 4)},
                                            {"conflict", {{"id", "c1"}}}});
  ASSERT_FALSE(applied);
  EXPECT_EQ(said(applied.error()), "missing field `title`");
  EXPECT_EQ(row("p1")->prompt.title, "theirs");
}

TEST_F(ServerChanges, APulledPromptWinsUnlessTheRowIsPendingOrNewer) {
  struct Case {
    std::string name;
    std::optional<std::string> operation;
    std::int64_t local_revision;
    bool replaced;
  };
  // A pulled prompt at revision 4 replaces the row only when the row has no pending operation and
  // its revision is at most 4: 3 and 4 are replaced, 5 is kept, and pending rows are kept at any
  // revision.
  const Case cases[] = {
      {"pending, older", "op", 1, false},         {"pending, newer", "op", 9, false},
      {"settled, older", std::nullopt, 3, true},  {"settled, tie", std::nullopt, 4, true},
      {"settled, newer", std::nullopt, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The local revision is used as the base revision too, which is what the kept rows are checked
    // against.
    put("p1", "local", c.local_revision, c.operation, c.local_revision);
    json pulled = prompt_json("p1", "remote", 4);
    pulled["deleted_at"] = "2025-02-01T00:00:00.000Z";
    pulled["purged_at"] = "2025-02-01T00:00:00.000Z";
    ASSERT_TRUE(merge_remote(store(), kOwner, prompt_of(pulled)));
    const auto merged = row("p1");
    ASSERT_TRUE(merged);
    if (c.replaced) {
      // Stored exactly as it came: a tombstone from the service is a tombstone here.
      EXPECT_EQ(merged->prompt, prompt_of(pulled));
      EXPECT_EQ(merged->operation_id, std::nullopt);
      // A replaced row is settled at the pulled revision.
      EXPECT_EQ(merged->base_revision, 4);
    } else {
      EXPECT_EQ(merged->prompt.title, "local");
      EXPECT_EQ(merged->operation_id, c.operation);
      EXPECT_EQ(merged->base_revision, c.local_revision);
    }
  }
}

TEST_F(ServerChanges, APulledPromptForANewIdIsAddedSettled) {
  // An unknown id is inserted with no operation and base_revision equal to its revision 2, under
  // kOwner only.
  ASSERT_TRUE(merge_remote(store(), kOwner, prompt_of(prompt_json("n1", "new", 2))));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->operation_id, std::nullopt);
  EXPECT_EQ(row("n1")->base_revision, 2);
  // Other owners' rows are not looked at.
  EXPECT_EQ(store().entry("guest", "n1").value(), std::nullopt);
}

}  // namespace
}  // namespace lanjian::testing
