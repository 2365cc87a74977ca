// The service's sync rules, as tables: what a push answers and keeps, what a pull returns.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage_fixture.h"

namespace lanjian::testing {
namespace {

struct PushCase {
  const char* name;
  std::vector<json> before;  // changes pushed first, one push each
  json change;               // the change under test
  bool accepted;
  std::optional<std::int64_t> accepted_revision;
  // The prompt the acknowledgement carries: the stored version afterwards.
  std::string stored_title;
  std::int64_t stored_revision;
  bool stored_tombstone;
  bool conflict_copy;  // a copy of the sent version beside it
};

class PushRules : public StorageTest {};
LANJIAN_ON_BOTH_STORAGES(PushRules);

TEST_P(PushRules, EachChangeAgainstWhatTheServerHas) {
  const PushCase cases[] = {
      {"a prompt the server does not have becomes revision 1",
       {},
       change("p", "o1", 0, "新"),
       true,
       1,
       "新",
       1,
       false,
       false},
      {"an edit against the current revision becomes the next",
       {change("p", "o1", 0, "旧")},
       change("p", "o2", 1, "新"),
       true,
       2,
       "新",
       2,
       false,
       false},
      {"a stale edit that says what is stored is a no-op at the stored revision",
       {change("p", "o1", 0, "甲"), change("p", "o2", 1, "乙")},
       change("p", "o3", 1, "乙"),
       true,
       2,
       "乙",
       2,
       false,
       false},
      {"a stale edit that differs is kept as a conflict copy",
       {change("p", "o1", 0, "甲"), change("p", "o2", 1, "乙")},
       change("p", "o3", 1, "丙"),
       false,
       std::nullopt,
       "乙",
       2,
       false,
       true},
      {"a purge against the current revision leaves an empty tombstone",
       {change("p", "o1", 0, "甲")},
       purge("p", "o2", 1),
       true,
       2,
       "",
       2,
       true,
       false},
      {"a purge of a prompt the server never had is kept as a tombstone",
       {},
       purge("p", "o1", 0),
       true,
       1,
       "",
       1,
       true,
       false},
      {"a purge against a newer edit is refused",
       {change("p", "o1", 0, "甲"), change("p", "o2", 1, "乙")},
       purge("p", "o3", 1),
       false,
       std::nullopt,
       "乙",
       2,
       false,
       false},
      {"an edit against a tombstone becomes a conflict copy",
       {change("p", "o1", 0, "甲"), purge("p", "o2", 1)},
       change("p", "o3", 1, "改过"),
       false,
       std::nullopt,
       "",
       2,
       true,
       true},
      {"a stale purge of a tombstone is a no-op",
       {change("p", "o1", 0, "甲"), purge("p", "o2", 1)},
       purge("p", "o3", 1),
       true,
       2,
       "",
       2,
       true,
       false},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = fresh_account();
    for (const json& before : c.before) push_ok(json::array({before}), user);

    const json acks = push_ok(json::array({c.change}), user);
    ASSERT_EQ(acks.size(), 1u);
    const json& ack = acks[0];
    EXPECT_EQ(ack["id"], "p");
    EXPECT_EQ(ack["operation_id"], c.change["operation_id"]);
    EXPECT_EQ(ack["accepted"], c.accepted);
    if (c.accepted_revision) {
      EXPECT_EQ(ack["accepted_revision"], *c.accepted_revision);
    } else {
      EXPECT_FALSE(ack.contains("accepted_revision"));
    }
    EXPECT_EQ(ack["prompt"]["title"], c.stored_title);
    EXPECT_EQ(ack["prompt"]["revision"], c.stored_revision);
    EXPECT_EQ(!ack["prompt"]["purged_at"].is_null(), c.stored_tombstone);
    if (c.stored_tombstone) {
      EXPECT_EQ(ack["prompt"]["body"], "");
      EXPECT_EQ(ack["prompt"]["tags"], json::array());
    }

    const json prompts = pulled(user);
    ASSERT_EQ(prompts.size(), c.conflict_copy ? 2u : 1u);
    json stored, copy;
    for (const json& prompt : prompts) (prompt["id"] == "p" ? stored : copy) = prompt;
    EXPECT_EQ(stored, ack["prompt"]) << "the acknowledgement carries the stored prompt";
    EXPECT_EQ(ack.contains("conflict"), c.conflict_copy);
    if (c.conflict_copy) {
      EXPECT_EQ(copy, ack["conflict"]);
      EXPECT_EQ(copy["conflict_of"], "p");
      EXPECT_NE(copy["id"], "p");
      EXPECT_EQ(copy["title"], c.change["title"]) << "what the person typed is kept";
      EXPECT_EQ(copy["body"], c.change["body"]);
      EXPECT_EQ(copy["revision"], 1);
    }
  }
}

TEST_P(PushRules, AnOperationSeenBeforeAnswersTheSameAndAppliesNothing) {
  push_ok(json::array({change("p", "o1", 0, "甲"), change("p", "o2", 1, "乙")}));
  const json conflicting = change("p", "o3", 1, "丙");
  const json first = push_ok(json::array({conflicting}));
  const json library = pulled();
  ASSERT_EQ(library.size(), 2u);

  // The answer was lost on its way; the device sends the same operations again, even a
  // whole batch of them, and in another order.
  const json again = push_ok(json::array({conflicting, change("p", "o1", 0, "甲")}));
  EXPECT_EQ(again[0], first[0]) << "the stored acknowledgement, word for word";
  EXPECT_EQ(again[1]["accepted_revision"], 1);
  EXPECT_EQ(pulled(), library) << "no second conflict copy, no new revision";
}

// A device that timed out sends its push again while the first is still being applied; other
// devices push edits of the same prompt at the same moment. Each operation is applied once.
TEST_P(PushRules, ConcurrentPushesApplyEachOperationOnce) {
  push_ok(json::array({change("p", "o0", 0, "起点")}));
  std::vector<std::thread> devices;
  for (int device = 0; device < 4; ++device) {
    devices.emplace_back([&, device] {
      for (int attempt = 0; attempt < 2; ++attempt) {
        const json acks = push_ok(json::array(
            {change("p", "edit-" + std::to_string(device), 1, "设备 " + std::to_string(device))}));
        EXPECT_EQ(acks.size(), 1u);
      }
    });
  }
  for (std::thread& device : devices) device.join();
  // One edit became revision 2; the other three are conflict copies, one each.
  const json prompts = pulled();
  ASSERT_EQ(prompts.size(), 4u);
  int copies = 0;
  for (const json& prompt : prompts) copies += prompt["conflict_of"] == "p";
  EXPECT_EQ(copies, 3);
}

TEST_P(PushRules, ChangesOfOneBatchApplyInOrder) {
  const json acks = push_ok(json::array(
      {change("p", "o1", 0, "一"), change("p", "o2", 1, "二"), change("q", "o3", 0, "三")}));
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[1]["accepted_revision"], 2);
  EXPECT_EQ(pulled().size(), 2u);
  EXPECT_EQ(pulled()[0]["title"], "二");
}

TEST_P(PushRules, EveryFieldIsKeptAsSent) {
  json sent = change("p", "o1", 0, "标题 \"引号\" \\ 😀", "第一行\n第二行\t\u0001");
  sent["last_used_at"] = "2025-03-05T09:00:00.000Z";
  sent["deleted_at"] = "2025-03-06T09:00:00.000Z";
  sent["conflict_of"] = "other";
  sent["tags"] = {"a", "b，c"};
  push_ok(json::array({sent}));
  json expected = sent;
  for (const char* key : {"operation_id", "base_revision", "purged"}) expected.erase(key);
  expected["revision"] = 1;
  EXPECT_EQ(pulled(), json::array({expected}));
}

TEST_P(PushRules, AccountsNeverSeeEachOthersPrompts) {
  push_ok(json::array({change("p", "o1", 0, "Alice 的")}));
  // The same prompt id and operation id under another account are another prompt.
  const json acks = push_ok(json::array({change("p", "o1", 0, "Bob 的")}), kBob);
  EXPECT_EQ(acks[0]["accepted_revision"], 1);
  EXPECT_EQ(pulled()[0]["title"], "Alice 的");
  EXPECT_EQ(pulled(kBob)[0]["title"], "Bob 的");
}

TEST_P(PushRules, APullHoldsEveryPromptTombstonesIncluded) {
  EXPECT_EQ(pulled(), json::array());
  push_ok(json::array({change("b", "o1", 0, "B"), change("a", "o2", 0, "A"), purge("c", "o3", 0)}));
  const json prompts = pulled();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0]["id"], "a");
  EXPECT_FALSE(prompts[2]["purged_at"].is_null());
}

// A pull is read a page at a time: libraries around the page's size must come back whole, in
// order, each prompt once.
TEST_P(PushRules, APullOfManyPagesHoldsEachPromptOnce) {
  for (const int count : {15, 16, 17, 33, 48}) {
    SCOPED_TRACE(count);
    const std::string user = fresh_account();
    std::vector<std::string> ids;
    for (int at = 0; at < count; at += 5) {
      json batch = json::array();
      for (int k = at; k < std::min(at + 5, count); ++k) {
        ids.push_back("p" + std::to_string(1000 + k));
        batch.push_back(change(ids.back(), "o" + std::to_string(k), 0, "标题"));
      }
      push_ok(batch, user);
    }
    std::vector<std::string> pulled_ids;
    for (const json& prompt : pulled(user)) pulled_ids.push_back(prompt["id"]);
    EXPECT_EQ(pulled_ids, ids);
  }
}

struct RefusedCase {
  const char* name;
  std::string body;
  int status;
  server::Message message;
};

std::string with(const std::function<void(json&)>& edit) {
  json item = change("p", "o1", 0, "标题");
  edit(item);
  return push_body(json::array({change("ok", "o0", 0, "先来的"), item}));
}

class PushLimits : public StorageTest {};
LANJIAN_ON_BOTH_STORAGES(PushLimits);

TEST_P(PushLimits, ABadPushIsRefusedWholeAndChangesNothing) {
  using server::Message;
  const std::string long_text(129, 'x');
  const RefusedCase cases[] = {
      {"not JSON", "{\"changes\":[", 400, Message::not_json},
      {"not an object", "[]", 400, Message::not_json},
      {"protocol 3", R"({"changes":[],"protocol":3})", 400, Message::bad_protocol},
      {"protocol as text", R"({"changes":[],"protocol":"2"})", 400, Message::bad_protocol},
      {"no changes", R"({"protocol":2})", 400, Message::bad_change},
      {"six changes",
       push_body(json::array({change("1", "a", 0, "t"), change("2", "b", 0, "t"),
                              change("3", "c", 0, "t"), change("4", "d", 0, "t"),
                              change("5", "e", 0, "t"), change("6", "f", 0, "t")})),
       400, Message::too_many_changes},
      {"no operation", with([](json& c) { c.erase("operation_id"); }), 400, Message::bad_change},
      {"empty operation", with([](json& c) { c["operation_id"] = ""; }), 400, Message::bad_change},
      {"base revision as text", with([](json& c) { c["base_revision"] = "1"; }), 400,
       Message::bad_change},
      {"purge mark without purged_at", with([](json& c) { c["purged"] = true; }), 400,
       Message::bad_change},
      {"empty id", with([](json& c) { c["id"] = ""; }), 400, Message::bad_change},
      {"id too long", with([&](json& c) { c["id"] = long_text; }), 400, Message::bad_change},
      {"revision 1.5", with([](json& c) { c["revision"] = 1.5; }), 400, Message::bad_change},
      {"title 201", with([](json& c) { c["title"] = std::string(201, 't'); }), 400,
       Message::over_limits},
      {"blank body", with([](json& c) { c["body"] = " \n\u3000"; }), 400, Message::over_limits},
      {"body 50,001", with([](json& c) { c["body"] = std::string(50'001, 'b'); }), 400,
       Message::over_limits},
      {"21 tags", with([](json& c) { c["tags"] = std::vector<std::string>(21, "t"); }), 400,
       Message::over_limits},
      {"tag of 51", with([](json& c) { c["tags"] = {std::string(51, 't')}; }), 400,
       Message::over_limits},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const server::Answer answer =
        server::push(*storage_, kAlice, c.body, server::kDefaultPromptLimit);
    EXPECT_EQ(answer.status, c.status);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, c.message);
    EXPECT_EQ(pulled(), json::array()) << "nothing of the batch was applied";
  }
}

TEST_P(PushLimits, ThePromptLimitRefusesTheWholePush) {
  const auto push_limited = [&](const json& changes) {
    return server::push(*storage_, kAlice, push_body(changes), 2);
  };
  ASSERT_EQ(push_limited(json::array({change("a", "o1", 0, "A")})).status, 200);
  const server::Answer over =
      push_limited(json::array({change("b", "o2", 0, "B"), change("c", "o3", 0, "C")}));
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(over.error, server::Message::too_many_prompts);
  EXPECT_EQ(pulled().size(), 1u) << "the first change of the refused push is not kept";
  // Edits of prompts the account has still go through at the limit.
  ASSERT_EQ(push_limited(json::array({change("b", "o2", 0, "B")})).status, 200);
  EXPECT_EQ(push_limited(json::array({change("a", "o4", 1, "A2")})).status, 200);
  // A conflict copy needs room like a new prompt.
  EXPECT_EQ(push_limited(json::array({change("a", "o5", 1, "冲突")})).status, 409);
}

TEST_P(PushLimits, PromptsAtTheirLimitsAreAccepted) {
  json item = change("p", "o1", 0, std::string(100, 'x'));
  std::string emoji_title;
  for (int i = 0; i < 100; ++i) emoji_title += "😀";
  item["title"] = emoji_title;  // 200 UTF-16 code units
  item["body"] = "  " + std::string(49'998, 'b');
  item["tags"] = std::vector<std::string>(20, std::string(50, 't'));
  EXPECT_EQ(push_ok(json::array({item}))[0]["accepted"], true);
}

}  // namespace
}  // namespace lanjian::testing
