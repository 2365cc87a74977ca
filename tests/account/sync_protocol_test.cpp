/*
 * Tests the sync steps between the store and the network: building a push batch and its body,
 * applying the acknowledgements in a push answer, reading push statuses and pull answers, keeping
 * a pull's tag and merging pulled prompts. SetUp writes kOwner as the owner of the StoreTest
 * store, so each step given kOwner passes its owner check unless a test changes the stored owner.
 * Answers are built with nlohmann json and handed over as simdjson elements or as HttpResponse
 * values. Error texts are compared exactly through said.
 */
#include "account/sync_protocol.h"
#include "failure_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_value.h"
#include "protocol/sync_wire.h"
#include "store/store_fixture.h"

namespace lanjian::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kOwner = "acc-1";
// Expected for any successful pull whose protocol field is not the integer 2, including a missing
// field and a body that is not an object.
constexpr const char* kIncompatible = "同步协议不兼容，请更新应用；本地查看和导出仍可用。";

class SyncProtocol : public StoreTest {
 protected:
  // Writes kOwner as the owner so every step given kOwner passes its owner check; one test
  // overwrites it to show the refusal.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(store().set_meta("owner", std::string(kOwner)));
  }
  std::string save(std::string_view owner, std::string title) {
    Prompt prompt = sample_prompt();
    prompt.title = std::move(title);
    return store().save(owner, prompt).value().id;
  }
  // Parses with the fixture's single parser; a simdjson DOM element stays valid only until that
  // parser parses again, so each result must be used before the next call.
  simdjson::dom::element parsed(std::string_view text) { return parse_json(parser_, text).value(); }

  simdjson::dom::parser parser_;
};

TEST_F(SyncProtocol, APushCarriesEachChangeWithItsOperationBaseAndTombstoneFlag) {
  const std::string kept = save(kOwner, "kept");
  const std::string gone = save(kOwner, "gone");
  ASSERT_TRUE(store().action(kOwner, gone, EntryAction::purge));
  // Both the kept row and the purged row are pending, so the batch holds two entries.
  const auto batch = next_push_batch(store(), kOwner);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 2u);

  const std::string body = protocol::push_body(*batch);
  const json sent = json::parse(body);
  // nlohmann's default object keeps its keys sorted and dump writes no spaces, so matching the
  // re-dump proves that the body already had sorted keys in compact form.
  EXPECT_EQ(sent.dump(), body) << "keys in ascending order, compact";
  EXPECT_EQ(sent["protocol"], 2);
  ASSERT_EQ(sent["changes"].size(), 2u);
  // Changes appear in the batch's order, so change i describes batch entry i.
  for (std::size_t i = 0; i < 2; ++i) {
    const json& change = sent["changes"][i];
    const Entry& entry = (*batch)[i];
    SCOPED_TRACE(entry.prompt.title);
    // Each change carries the same 14 fields, whether or not it is a tombstone.
    EXPECT_EQ(change.size(), 14u);
    EXPECT_EQ(change["id"], entry.prompt.id);
    EXPECT_EQ(change["operation_id"], *entry.operation_id);
    EXPECT_EQ(change["base_revision"], entry.base_revision);
    // purged is true, and purged_at is non-null, only for the purged row.
    EXPECT_EQ(change["purged"], entry.prompt.id == gone);
    EXPECT_EQ(change["purged_at"].is_null(), entry.prompt.id != gone);
  }
}

TEST_F(SyncProtocol, ABatchIsAtMostFivePendingChangesInIdOrderAfterTheTrashExpired) {
  // Seven pending rows for kOwner and one for another owner, which must not enter the batch.
  for (int i = 0; i < 7; ++i) save(kOwner, "p" + std::to_string(i));
  save("guest", "someone else's");
  auto batch = next_push_batch(store(), kOwner);
  ASSERT_TRUE(batch) << batch.error();
  // The batch stops at five of the seven rows, taken in ascending id order.
  ASSERT_EQ(batch->size(), 5u);
  EXPECT_TRUE(std::is_sorted(batch->begin(), batch->end(), [](const Entry& a, const Entry& b) {
    return a.prompt.id < b.prompt.id;
  }));

  // Thirty days in the trash make a tombstone before the batch is read.
  const std::string old = batch->front().prompt.id;
  ASSERT_TRUE(store().action(kOwner, old, EntryAction::trash));
  // The fake clock moves 30 days; the next batch already shows that row with purged_at set, so the
  // expired trash became a tombstone before the read.
  clock_.advance(std::chrono::days(30));
  batch = next_push_batch(store(), kOwner);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->front().prompt.purged_at);
}

TEST_F(SyncProtocol, EveryDatabaseStepRefusesAnotherOwner) {
  constexpr const char* kSwitched = "账号已切换";
  // The stored owner now differs from kOwner, yet saving under kOwner still works.
  ASSERT_TRUE(store().set_meta("owner", "acc-2"));
  const std::string id = save(kOwner, "pending");
  const std::string operation = *store().entry(kOwner, id).value()->operation_id;

  // Building, acknowledging, merging and keeping a tag each fail with the same switched-account
  // text.
  const auto batch = next_push_batch(store(), kOwner);
  ASSERT_FALSE(batch);
  EXPECT_EQ(said(batch.error()), kSwitched);
  const json answer = {
      {"acknowledgements", json::array({{{"id", id}, {"operation_id", operation}}})}};
  const Result<void> applied = apply_push_answer(store(), kOwner, parsed(answer.dump()));
  ASSERT_FALSE(applied);
  EXPECT_EQ(said(applied.error()), kSwitched);
  // Even a pull merge with nothing to merge is refused.
  const auto merged = merge_pull(store(), kOwner, {});
  ASSERT_FALSE(merged);
  EXPECT_EQ(said(merged.error()), kSwitched);
  const Result<void> tag_kept = keep_pull_tag(store(), kOwner, "", "W/\"2.1\"", 0);
  ASSERT_FALSE(tag_kept);
  EXPECT_EQ(said(tag_kept.error()), kSwitched);
  // The acknowledgement was not applied to the row it named.
  EXPECT_EQ(store().entry(kOwner, id).value()->operation_id, operation);
}

TEST_F(SyncProtocol, AcknowledgementsApplyInOrderAndStopAtTheFirstBadOne) {
  save(kOwner, "a");
  save(kOwner, "b");
  // Both saved rows, in the order a push would send them.
  const auto pending =
      store().pending_batch(kOwner, static_cast<std::int64_t>(protocol::kChangesPerPush)).value();
  // The middle acknowledgement has a numeric id, which makes it invalid.
  const json answer = {
      {"acknowledgements",
       json::array({{{"id", pending[0].prompt.id}, {"operation_id", *pending[0].operation_id}},
                    {{"id", 7}, {"operation_id", "x"}},
                    {{"id", pending[1].prompt.id}, {"operation_id", *pending[1].operation_id}}})}};
  // The first acknowledgement is applied before the invalid one stops the run, and the third is
  // never reached: only the second row is left, still pending.
  const Result<void> applied = apply_push_answer(store(), kOwner, parsed(answer.dump()));
  ASSERT_FALSE(applied);
  EXPECT_EQ(said(applied.error()), "无效同步确认");
  const auto rows = store().load_entries(kOwner).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].prompt.id, pending[1].prompt.id);

  // Anything but a list of acknowledgements applies nothing.
  for (const char* other : {R"({})", R"({"acknowledgements":{"id":"b"}})", R"([1])", R"("x")"}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(apply_push_answer(store(), kOwner, parsed(other)));
  }
  // The row left after the failed run is still the one pending change.
  EXPECT_EQ(store()
                .pending_batch(kOwner, static_cast<std::int64_t>(protocol::kChangesPerPush))
                .value()
                .size(),
            1u);
}

TEST_F(SyncProtocol, APushStatusOtherThanSuccessEndsTheRun) {
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> error;
  };
  // Any 2xx status succeeds whatever the body says. 401 has its own text, and a 409 whose error is
  // a string puts that string into the pause text. A 409 without a string error, a non-string
  // error, 500 and 302 all get the same generic text.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {204, R"({"error":"ignored on success"})", std::nullopt},
      {401, R"({"error":"expired"})", "登录已过期，请重新登录。本地修改已保留。"},
      {409, R"({"error":"版本冲突"})", "同步暂停：版本冲突；本地修改已保留。"},
      {409, R"({"acknowledgements":[]})", "同步暂停：服务器暂不可用；本地修改已保留。"},
      {500, R"({"error":5})", "同步暂停：服务器暂不可用；本地修改已保留。"},
      {302, R"([])", "同步暂停：服务器暂不可用；本地修改已保留。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // push_outcome judges only the status and the parsed body, without touching the store.
    const Result<void> outcome = push_outcome(c.status, parsed(c.body));
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(said(outcome.error()), *c.error);
    } else {
      EXPECT_TRUE(outcome) << outcome.error();
    }
  }
}

TEST_F(SyncProtocol, APullAnswerMustSucceedAndSpeakProtocolTwo) {
  // A complete pulled prompt in wire form, reused inside the change lists below.
  const std::string prompt = json{
      {"id", "r1"},
      {"title", "remote"},
      {"body", "b"},
      {"tags", json::array()},
      {"created_at", "2025-01-01T00:00:00.000Z"},
      {"updated_at", "2025-01-01T00:00:00.000Z"},
      {"revision", 3}}.dump();
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> error;
  };
  // Status is judged before the body: 401 has its own text, and every other non-2xx status is
  // named in the message even when the body is valid. 203 counts as success, with reordered keys
  // and an extra cursor field. After that, protocol must be the integer 2, changes must be a list
  // and each prompt must be complete.
  const Case cases[] = {
      {200, R"({"protocol":2,"changes":[]})", std::nullopt},
      {203, R"({"changes":[)" + prompt + R"(],"protocol":2,"cursor":"x"})", std::nullopt},
      {401, "", "登录已过期，请重新登录。本地修改已保留。"},
      {500, R"({"protocol":2,"changes":[]})", "服务器返回 500，同步尚未完成。"},
      {503, "", "服务器返回 503，同步尚未完成。"},
      {302, "", "服务器返回 302，同步尚未完成。"},
      {404, "<html>", "服务器返回 404，同步尚未完成。"},
      {599, "", "服务器返回 599，同步尚未完成。"},
      {200, R"({"protocol":3,"changes":[]})", kIncompatible},
      {200, R"({"protocol":"2","changes":[]})", kIncompatible},
      {200, R"({"protocol":2.0,"changes":[]})", kIncompatible},
      {200, R"({"changes":[]})", kIncompatible},
      {200, R"([2])", kIncompatible},
      {200, R"({"protocol":2})", "invalid type for field `changes`: expected a list of prompts"},
      {200, R"({"protocol":2,"changes":[)" + prompt + R"(,{"id":"x"}]})", "missing field `title`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // A fresh parser for each case, so no earlier element is invalidated while it is still in use.
    simdjson::dom::parser parser;
    const auto prompts = read_pull_answer(parser, HttpResponse{c.status, {}, c.body});
    if (c.error) {
      ASSERT_FALSE(prompts);
      EXPECT_EQ(said(prompts.error()), *c.error);
    } else {
      EXPECT_TRUE(prompts) << prompts.error();
    }
  }
  simdjson::dom::parser parser;
  // A body that is not JSON, at status 200, fails with some non-empty message whose exact text is
  // not compared.
  const auto not_json = read_pull_answer(parser, HttpResponse{200, {}, "<html>"});
  ASSERT_FALSE(not_json);
  EXPECT_FALSE(said(not_json.error()).empty());
}

TEST_F(SyncProtocol, APullAnswerCarriesItsTagAndA304SaysTheHeldLibraryIsCurrent) {
  const std::string library = R"({"protocol":2,"changes":[]})";
  struct Case {
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool unchanged;
    std::string tag;
  };
  // A 304 with an empty body reports the held library as current. A tag is taken only from an etag
  // header, and one holding a control byte or running to 302 characters becomes an empty tag.
  const Case cases[] = {
      {304, {{"etag", "W/\"2.5\""}}, true, ""},
      {200, {{"etag", "W/\"2.5\""}}, false, "W/\"2.5\""},
      {200, {{"content-type", "application/json"}}, false, ""},  // a service that sends none
      {200, {{"etag", "W/\"\x01\""}}, false, ""},                // not for a header
      {200, {{"etag", "\"" + std::string(300, 'a') + "\""}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.tag);
    simdjson::dom::parser parser;
    const auto pulled =
        read_pull_answer(parser, HttpResponse{c.status, c.headers, c.unchanged ? "" : library});
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_EQ(pulled->unchanged, c.unchanged);
    EXPECT_EQ(pulled->tag, c.tag);
  }
}

TEST_F(SyncProtocol, APullTagIsKeptOnlyForALibraryMergedWhole) {
  // Reads the tag held for kOwner, which is empty when none is kept.
  const auto held = [&] { return held_pull_tag(store(), kOwner).value(); };
  EXPECT_EQ(held(), "");
  // With a last argument of 0, as with no prompt left out, the new tag is kept.
  ASSERT_TRUE(keep_pull_tag(store(), kOwner, "", "W/\"2.1\"", 0));
  EXPECT_EQ(held(), "W/\"2.1\"");
  // Each owner's tag is separate, so acc-2 holds nothing.
  EXPECT_EQ(held_pull_tag(store(), "acc-2").value(), "") << "each owner holds its own";
  // Prompts left out for their size: the next pull must bring them again.
  ASSERT_TRUE(keep_pull_tag(store(), kOwner, held(), "W/\"2.2\"", 1));
  // A last argument of 1 clears the held tag instead of keeping the new one.
  EXPECT_EQ(held(), "");
  ASSERT_TRUE(keep_pull_tag(store(), kOwner, "", "W/\"2.3\"", 0));
  // A service that stopped sending tags: the held one is forgotten.
  ASSERT_TRUE(keep_pull_tag(store(), kOwner, held(), "", 0));
  EXPECT_EQ(held(), "");
}

TEST_F(SyncProtocol, APullMergesInOrderAndReportsChangesStillPending) {
  Prompt first = sample_prompt();
  first.id = "r1";
  first.revision = 1;
  Prompt second = first;
  second.title = "second version";
  second.revision = 2;
  // Two revisions of r1 in one pull apply in list order, so the later title is what gets stored.
  ASSERT_TRUE(merge_pull(store(), kOwner, {first, second}));
  EXPECT_EQ(store().entry(kOwner, "r1").value()->prompt.title, "second version");

  save(kOwner, "waiting");
  // A local change that is still pending makes the merge report pending_left, even with nothing
  // pulled.
  const auto merged = merge_pull(store(), kOwner, {});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().code, ErrorCode::pending_left);
}

// The service is outside input: a prompt beyond the limits a save keeps is left out, the
// others (a tombstone's emptied fields included) are stored.
TEST_F(SyncProtocol, APullLeavesOutPromptsBeyondTheRecordLimits) {
  // Builds a pulled prompt with revision 1 from sample_prompt, then applies one change to it.
  const auto pulled = [](std::string id, auto change) {
    Prompt prompt = sample_prompt();
    prompt.id = std::move(id);
    prompt.revision = 1;
    change(prompt);
    return prompt;
  };
  // Five prompts each break one limit: a 50,001-character body, a 201-character title, 21 tags, a
  // 51-character tag and a body of one space. The tombstone with emptied title, body and tags, and
  // the tag holding a comma, are still stored.
  const std::vector<Prompt> prompts = {
      pulled("fits", [](Prompt&) {}),
      pulled("long-body", [](Prompt& p) { p.body = std::string(50'001, 'b'); }),
      pulled("long-title", [](Prompt& p) { p.title = std::string(201, 't'); }),
      pulled("many-tags", [](Prompt& p) { p.tags = std::vector<std::string>(21, "t"); }),
      pulled("long-tag", [](Prompt& p) { p.tags = {std::string(51, 't')}; }),
      pulled("empty-body", [](Prompt& p) { p.body = " "; }),
      pulled("tombstone",
             [](Prompt& p) {
               p.title.clear();
               p.body.clear();
               p.tags.clear();
               p.deleted_at = p.purged_at = "2026-01-01T00:00:00.000Z";
             }),
      pulled("separator-tag", [](Prompt& p) { p.tags = {"a,b"}; }),
  };
  const auto merged = merge_pull(store(), kOwner, prompts);
  ASSERT_TRUE(merged) << merged.error();
  // The count returned is the number of prompts left out: five, not the three that were stored.
  EXPECT_EQ(*merged, 5);
  for (const char* id : {"fits", "tombstone", "separator-tag"}) {
    EXPECT_TRUE(store().entry(kOwner, id).value()) << id;
  }
  for (const char* id : {"long-body", "long-title", "many-tags", "long-tag", "empty-body"}) {
    EXPECT_FALSE(store().entry(kOwner, id).value()) << id;
  }
  // The status text carries the skipped count in both the Chinese and the English wording.
  EXPECT_EQ(zh(skipped_prompts_status(5)),
            "已同步；服务器上有 5 条提示词超出长度限制，未保存到本机");
  EXPECT_EQ(words(skipped_prompts_status(5), Language::en),
            "Synced; 5 prompts on the server are beyond the length limits and were not saved here");
}

}  // namespace
}  // namespace lanjian::testing
