// The service's sync rules, as tables: what a push answers and keeps, what a pull returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failure_text.h"
#include "storage_fixture.h"
#include "support/fake_clock.h"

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

// The change as a conflict copy of the prompt "q" sends it.
json of_conflict(json item) {
  item["conflict_of"] = "q";
  return item;
}

// The change as a newer version of the application sends it, with a member this one does not
// know.
json with_newer_member(json item, json value = {{"colour", "青"}}) {
  item["style"] = std::move(value);
  return item;
}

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
      {"a stale resolve of a conflict copy is not taken for what is stored",
       {of_conflict(change("p", "o1", 0, "甲")), of_conflict(change("p", "o2", 1, "甲"))},
       change("p", "o3", 1, "甲"),
       false,
       std::nullopt,
       "甲",
       2,
       false,
       true},
      {"a stale edit of only a newer version's member is kept as a conflict copy",
       {with_newer_member(change("p", "o1", 0, "甲")),
        with_newer_member(change("p", "o2", 1, "甲"), {{"colour", "赤"}})},
       with_newer_member(change("p", "o3", 1, "甲")),
       false,
       std::nullopt,
       "甲",
       2,
       false,
       true},
      {"a purge leaves no newer version's member in the tombstone",
       {with_newer_member(change("p", "o1", 0, "甲"))},
       with_newer_member(purge("p", "o2", 1)),
       true,
       2,
       "",
       2,
       true,
       false},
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
      EXPECT_FALSE(ack["prompt"].contains("style"));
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
      EXPECT_EQ(copy.value("style", json()), c.change.value("style", json()));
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

// Every push of a busy account at once, as many devices (or a client's retries) could send:
// each is accepted or, when the storage stays too busy, answered 503 with a Retry-After and
// nothing of it applied; the client sends that batch again. Nothing is lost.
TEST_P(PushRules, ParallelPushesToOneAccountAreAcceptedOrAskedToComeBack) {
  push_ok(json::array({change("p", "o0", 0, "起点")}));
  constexpr int kDevices = 64;
  std::mutex mutex;
  int busy = 0;
  std::vector<std::thread> devices;
  for (int device = 0; device < kDevices; ++device) {
    devices.emplace_back([&, device] {
      const std::string name = std::to_string(device);
      const std::string body =
          push_body(json::array({change("new-" + name, "new-" + name, 0, "新 " + name),
                                 change("p", "edit-" + name, 1, "设备 " + name)}));
      for (;;) {
        const server::Answer answer =
            server::push(*storage_, kAlice, body, server::kDefaultPromptLimit);
        if (answer.status == 200) return;
        std::lock_guard lock(mutex);
        EXPECT_EQ(answer.status, 503);
        if (answer.status != 503) return;
        EXPECT_EQ(answer.error, server::Message::busy);
        EXPECT_GT(answer.retry_after_seconds, 0);
        ++busy;
      }
    });
  }
  for (std::thread& device : devices) device.join();
  RecordProperty("answered_busy_and_sent_again", busy);

  // Each device's new prompt once; one edit became revision 2, every other one a copy.
  const json prompts = pulled();
  std::map<std::string, int> copies;
  int created = 0;
  for (const json& prompt : prompts) {
    if (prompt["conflict_of"] == "p") ++copies[prompt["title"]];
    if (prompt["id"].get<std::string>().starts_with("new-")) ++created;
  }
  EXPECT_EQ(created, kDevices);
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(kDevices - 1));
  for (const auto& [title, count] : copies) EXPECT_EQ(count, 1) << title;
  EXPECT_EQ(prompts.size(), static_cast<std::size_t>(2 * kDevices));
}

// A write that meets a conflicting one on every try (another server changing the same prompt
// just after this one read it) gives up after a few tries as busy, which a push answers 503
// with a Retry-After.
TEST_P(PushRules, AWriteThatKeepsCollidingEndsBusy) {
  if (GetParam() == StorageKind::sqlite) {
    GTEST_SKIP() << "SQLite's writers take turns: they never collide";
  }
  push_ok(json::array({change("p", "o1", 0, "起点")}));
  int tries = 0;
  const auto done = storage_->in_transaction([&](server::PromptTransaction& steps) -> Result<void> {
    ++tries;
    TRY(steps.prompt(kAlice, "p"));
    postgres_text("UPDATE prompts SET data=data WHERE id='p'");
    return steps.put_prompt(kAlice, "p", "{}");
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(server::storage_busy(done.error())) << done.error();
  EXPECT_GT(tries, 1) << "tried again before giving up";

  const server::Answer answer = server::storage_failure(done.error());
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.error, server::Message::busy);
  EXPECT_EQ(answer.retry_after_seconds, server::kBusyRetryAfterSeconds);
  EXPECT_EQ(pulled()[0]["title"], "起点") << "nothing of it was applied";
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
  // A newer version's members, of every JSON type, come back as they were sent.
  sent["style"] = {{"z", {1, 2.5, true, nullptr}}, {"a", "青"}};
  sent["aa_first"] = -7;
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

// Acknowledgements are kept while a client may ask for them again (sync.h): of each prompt the
// newest 16, none older than 30 days, at most 100 forgotten per push.
class Acknowledgements : public StorageTest {
 protected:
  static constexpr auto kThirtyDays = std::chrono::hours(24 * 30);
  static constexpr auto kMoment = std::chrono::milliseconds(1);
  const TimePoint start_ = sample_time();
};
LANJIAN_ON_BOTH_STORAGES(Acknowledgements);

TEST_P(Acknowledgements, AThousandEditsOfOnePromptKeepTheNewestSixteen) {
  // One edit a second; the newest are the last given.
  std::vector<json> edits;
  const auto at = [&](int edit) { return start_ + std::chrono::seconds(edit); };
  for (int revision = 0; revision < 1000; ++revision) {
    edits.push_back(change("p", "edit-" + std::to_string(revision), revision,
                           "第 " + std::to_string(revision) + " 版"));
    push_ok(json::array({edits.back()}), kAlice, at(revision));
  }
  EXPECT_EQ(rows_in("operations"), server::kAcknowledgementsKeptPerPrompt);

  // The newest still answer as they did, the sixteenth newest included: applied once.
  for (const int edit : {999, 1000 - 16}) {
    SCOPED_TRACE(edit);
    const json again = push_ok(json::array({edits[edit]}), kAlice, at(1000));
    EXPECT_EQ(again[0]["accepted_revision"], edit + 1);
    EXPECT_EQ(again[0]["prompt"]["title"], "第 " + std::to_string(edit) + " 版");
  }
  const json library = pulled();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0]["revision"], 1000);
}

TEST_P(Acknowledgements, ThoseOlderThanThirtyDaysAreForgottenAHundredAPush) {
  for (int batch = 0; batch < 21; ++batch) {
    json changes = json::array();
    for (int at = 0; at < 5; ++at) {
      const std::string id = "old-" + std::to_string(batch * 5 + at);
      changes.push_back(change(id, id, 0, "旧"));
    }
    push_ok(changes, kAlice, start_);
  }
  push_ok(json::array({change("q", "q1", 0, "新")}), kAlice, start_ + kThirtyDays);
  EXPECT_EQ(rows_in("operations"), 106) << "thirty days exactly: still kept";
  push_ok(json::array({change("q", "q2", 1, "新 2")}), kAlice, start_ + kThirtyDays + kMoment);
  EXPECT_EQ(rows_in("operations"), 5 + 2) << "a hundred of the old ones went";
  push_ok(json::array({change("q", "q3", 2, "新 3")}), kAlice, start_ + kThirtyDays + kMoment);
  EXPECT_EQ(rows_in("operations"), 3);
  // Another account's are its own.
  push_ok(json::array({change("b", "b1", 0, "Bob")}), kBob, start_);
  push_ok(json::array({change("q", "q4", 3, "新 4")}), kAlice,
          start_ + 2 * kThirtyDays + 2 * kMoment);
  EXPECT_EQ(rows_in("operations"), 1 + 1);
}

// An operation sent again after its acknowledgement was forgotten is decided again by the
// push rules, and that loses nothing: a revision is never made from it twice, and what it
// says that the server does not is kept as a copy.
TEST_P(Acknowledgements, AnOperationSentAgainAfterItWasForgottenLosesNothing) {
  struct Case {
    const char* name;
    std::vector<json> applied;  // pushed first, one push each; the first is sent again
    bool accepted;
    std::string stored_title;
    std::int64_t stored_revision;
    bool conflict_copy;
  };
  const Case cases[] = {
      {"its answer was lost and nothing changed since: a no-op",
       {change("p", "o1", 0, "甲")},
       true,
       "甲",
       1,
       false},
      {"an edit that was taken further since: a no-op at the newer revision",
       {change("p", "o1", 0, "甲"), change("p", "o2", 1, "甲")},
       true,
       "甲",
       2,
       false},
      {"edited otherwise since: its text is kept as a copy",
       {change("p", "o1", 0, "甲"), change("p", "o2", 1, "乙")},
       false,
       "乙",
       2,
       true},
      {"a purge sent again: still a tombstone", {purge("p", "o1", 0)}, true, "", 1, false},
      {"a purge of a prompt edited since: refused, the edit stays",
       {purge("p", "o1", 0), change("p", "o2", 1, "复活")},
       false,
       "复活",
       2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = fresh_account();
    for (const json& applied : c.applied) push_ok(json::array({applied}), user, start_);
    // Another prompt's push a month later forgets them.
    push_ok(json::array({change("other", "later", 0, "后来")}), user,
            start_ + kThirtyDays + kMoment);
    const json before = pulled(user);

    const json again =
        push_ok(json::array({c.applied.front()}), user, start_ + kThirtyDays + kMoment);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["accepted"], c.accepted);
    EXPECT_EQ(again[0]["prompt"]["title"], c.stored_title);
    EXPECT_EQ(again[0]["prompt"]["revision"], c.stored_revision);
    EXPECT_EQ(again[0].contains("conflict"), c.conflict_copy);
    const json after = pulled(user);
    EXPECT_EQ(after.size(), before.size() + (c.conflict_copy ? 1 : 0));
    for (std::size_t at = 0; at < before.size(); ++at) {
      EXPECT_NE(std::find(after.begin(), after.end(), before[at]), after.end())
          << "the stored prompts stay as they were: " << before[at].dump();
    }
    if (c.conflict_copy) {
      EXPECT_EQ(again[0]["conflict"]["title"], c.applied.front()["title"]);
    }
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
