// The account's revision and the pull's ETag: which pushes move the revision, and what the
// service answers a device that names the library it holds, on both storages.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "running_server.h"
#include "server_on_storage.h"
#include "storage_fixture.h"

namespace lanjian::testing {
namespace {

class AccountRevision : public StorageTest {
 protected:
  std::int64_t revision(const std::string& user = kAlice) {
    const auto found = storage_->account_revision(user);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : -1;
  }
};
LANJIAN_ON_BOTH_STORAGES(AccountRevision);

// One account through a run of pushes: each either moves the revision or leaves it.
TEST_P(AccountRevision, MovesWithEveryPushThatStoresAPromptAndOnlyThen) {
  const TimePoint now = system_now();
  struct Step {
    const char* what;
    json changes;
    bool moves;
    std::int64_t prompt_limit = server::kDefaultPromptLimit;
  };
  const std::vector<Step> steps = {
      {"a new prompt", json::array({change("p", "o1", 0, "甲")}), true},
      {"the same operation again", json::array({change("p", "o1", 0, "甲")}), false},
      {"an edit of the stored revision", json::array({change("p", "o2", 1, "乙")}), true},
      {"a late change saying what is stored", json::array({change("p", "o3", 1, "乙")}), false},
      {"a purge of a prompt edited since", json::array({purge("p", "o4", 1)}), false},
      {"a conflicting edit (a copy is made)", json::array({change("p", "o5", 1, "丙")}), true},
      {"a push over the prompt limit", json::array({change("q", "o6", 0, "丁")}), false, 2},
      {"a purge of the stored revision", json::array({purge("p", "o7", 2)}), true},
  };
  EXPECT_EQ(revision(), 0) << "an account that never pushed";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::int64_t before = revision();
    const server::Answer answer =
        server::push(*storage_, kAlice, push_body(step.changes), step.prompt_limit, now);
    ASSERT_TRUE(answer.status == 200 || answer.status == 409) << answer.status;
    if (step.moves) {
      EXPECT_GT(revision(), before);
    } else {
      EXPECT_EQ(revision(), before);
    }
  }
  EXPECT_EQ(revision(kBob), 0) << "another account's pushes leave it";
}

// A revision is never given twice: it moves to the push's time, or past itself when the clock
// stands behind it (a database restored from a copy then still names its next state anew).
TEST_P(AccountRevision, MovesToThePushTimeAndNeverBack) {
  const TimePoint later = system_now() + std::chrono::hours(1);
  push_ok(json::array({change("p", "o1", 0, "甲")}), kAlice, later);
  const std::int64_t at_push = revision();
  EXPECT_EQ(at_push, server::epoch_ms(later));
  push_ok(json::array({change("p", "o2", 1, "乙")}), kAlice, later - std::chrono::hours(2));
  EXPECT_EQ(revision(), at_push + 1);
  push_ok(json::array({change("p", "o3", 2, "丙")}), kAlice, later);
  EXPECT_EQ(revision(), at_push + 2);
}

// The pull over HTTP, on a real server of each storage.
class PullTag : public ServerOnStorage {
 protected:
  void SetUp() override {
    ServerOnStorage::SetUp();
    if (IsSkipped()) return;
    session_ = server_->session_for(RunningServer::kEmail);
    ASSERT_FALSE(session_.empty());
  }

  httplib::Result pull(const std::optional<std::string>& held,
                       const std::string& session_header = "") {
    httplib::Headers headers = {
        {"Authorization", session_header.empty() ? "Bearer " + session_ : session_header}};
    if (held) headers.emplace("If-None-Match", *held);
    return server_->client().Get("/api/prompts/sync", headers);
  }

  // A pull as the application sends it, taking gzip: answered from the server's cache.
  httplib::Result compressed_pull(const RunningServer& server) {
    return server.client().Get("/api/prompts/sync", {{"Authorization", "Bearer " + session_},
                                                     {"Accept-Encoding", "gzip"}});
  }

  void push(const json& changes, const RunningServer* through = nullptr) {
    const auto pushed = (through ? *through : *server_)
                            .client()
                            .Post("/api/prompts/sync", {{"Authorization", "Bearer " + session_}},
                                  push_body(changes), "application/json");
    ASSERT_TRUE(pushed);
    ASSERT_EQ(pushed->status, 200) << pushed->body;
  }

  std::string session_;
};
LANJIAN_ON_BOTH_STORAGES(PullTag);

TEST_P(PullTag, AnUnchangedLibraryIsAnsweredNotModifiedUntilAPushMovesIt) {
  const auto first = pull(std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_TRUE(tag.starts_with("W/\"")) << tag;

  // What a device may send back, and whether it names the library as it stands.
  struct Held {
    std::string value;
    bool current;
  };
  const std::string opaque = tag.substr(2);
  const std::vector<Held> held = {
      {tag, true},
      {opaque, true},  // compared weakly: the same tag without its weakness mark
      {"W/\"other\", " + tag, true},
      {"*", true},
      {"W/\"2.999\"", false},
      {"garbage", false},
      {"", false},
  };
  for (const Held& h : held) {
    SCOPED_TRACE("If-None-Match: " + h.value);
    const auto answer = pull(h.value);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, h.current ? 304 : 200);
    EXPECT_EQ(answer->get_header_value("ETag"), tag);
    if (h.current) {
      EXPECT_TRUE(answer->body.empty());
    }
  }

  // The tag never stands in for the session.
  const auto stranger = pull(tag, "Bearer not-a-session");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 401);

  push(json::array({change("p", "o1", 0, "甲")}));
  const auto changed = pull(tag);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200);
  const std::string moved = changed->get_header_value("ETag");
  EXPECT_NE(moved, tag);
  EXPECT_EQ(json::parse(changed->body)["changes"][0]["title"], "甲");

  // A push answered from its stored acknowledgement changes nothing the devices hold.
  push(json::array({change("p", "o1", 0, "甲")}));
  const auto repeated = pull(moved);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->status, 304);
}

// Two servers on one database: the answer one of them keeps is never served once the other
// changed the library.
TEST_P(PullTag, AKeptAnswerIsNeverOlderThanTheDatabase) {
  std::vector<std::string> options;
  if (GetParam() == StorageKind::postgresql) options = {"--database", *test_postgres()};
  const RunningServer other(dir_.path(), options, false);
  push(json::array({change("p", "o1", 0, "甲")}));

  for (int round = 0; round < 2; ++round) {
    const auto kept = compressed_pull(*server_);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->status, 200);
    EXPECT_EQ(kept->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(json::parse(kept->body)["changes"].size(), 1u);
  }
  const std::string tag = compressed_pull(*server_)->get_header_value("ETag");

  push(json::array({change("q", "o2", 0, "乙")}), &other);
  const auto after = compressed_pull(*server_);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->status, 200);
  EXPECT_EQ(json::parse(after->body)["changes"].size(), 2u) << "served the answer kept before";
  EXPECT_NE(after->get_header_value("ETag"), tag);
  EXPECT_EQ(after->get_header_value("ETag"), compressed_pull(other)->get_header_value("ETag"))
      << "both servers name the library alike";
}

}  // namespace
}  // namespace lanjian::testing
