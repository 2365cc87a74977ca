// What a hostile client tries against a running server: SQL-shaped text in every field, one
// account's session on another's prompts. Nothing leaks and nothing else changes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "running_server.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

// Holds one server with two accounts; alice_ and bob_ are Bearer headers for each account's
// session. Members start in declaration order, so dir_ exists before server_ uses it, and server_
// runs before client_ is made from it.
class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.add_user("other@example.com");
    // session_for returns an empty text on failure, which leaves both headers as a bare "Bearer ";
    // the ASSERT_NE below stops the test if that happens.
    alice_ = {{"Authorization", "Bearer " + server_.session_for(RunningServer::kEmail)}};
    bob_ = {{"Authorization", "Bearer " + server_.session_for("other@example.com")}};
    ASSERT_NE(alice_, bob_);
  }

  // Gives back the parsed answer, or null when no answer came; a non-200 status is recorded, but
  // its body is still parsed.
  json push(const httplib::Headers& who, const json& changes) {
    const auto answer =
        client_.Post("/api/prompts/sync", who, push_body(changes), "application/json");
    EXPECT_TRUE(answer);
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200) << answer->body;
    return json::parse(answer->body);
  }
  // Only the "changes" array of the pull answer is returned.
  json pull(const httplib::Headers& who) {
    const auto answer = client_.Get("/api/prompts/sync", who);
    EXPECT_TRUE(answer && answer->status == 200);
    return json::parse(answer->body)["changes"];
  }

  TempDir dir_;
  RunningServer server_{dir_.path() / "server"};
  httplib::Client client_ = server_.client();
  httplib::Headers alice_, bob_;
};

TEST_F(Security, SqlShapedTextInEveryFieldIsStoredAsText) {
  // Bob's prompt goes in first, so the checks below can show that Alice's hostile push left the
  // other account untouched.
  const json before = push(bob_, json::array({change("bobs", "b1", 0, "Bob 的")}));
  const std::string sql = "x'); DROP TABLE prompts; --";
  // The id, operation id, title and body all carry the SQL text.
  json hostile = change(sql, sql + "op", 0, sql, sql);
  for (const char* field : {"created_at", "updated_at", "last_used_at", "conflict_of"}) {
    hostile[field] = sql;
  }
  hostile["tags"] = {sql, "' OR '1'='1"};
  const json answer = push(alice_, json::array({hostile}));
  EXPECT_EQ(answer["acknowledgements"][0]["accepted"], true);

  json expected = hostile;
  // A pull returns the pushed change without its three change keys; the first accepted write from
  // base 0 stands at revision 1.
  for (const char* key : {"operation_id", "base_revision", "purged"}) expected.erase(key);
  expected["revision"] = 1;
  EXPECT_EQ(pull(alice_), json::array({expected}));
  ASSERT_EQ(pull(bob_).size(), 1u) << "the other account's prompt is still there";
  EXPECT_EQ(pull(bob_)[0]["title"], "Bob 的");

  // And in the sign-in form and the token exchange.
  EXPECT_FALSE(
      server_.sign_in("/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'd'),
                      "' OR 1=1 --@x", "' OR ''='"));
  const auto exchanged =
      client_.Post("/api/auth/client-exchange", R"({"token":"' OR 1=1 --"})", "application/json");
  // A SQL-shaped token must neither match a sign-in token nor yield a session cookie.
  EXPECT_EQ(exchanged->status, 401);
  EXPECT_TRUE(cookie_set(exchanged, "tavrin_session").empty());
}

TEST_F(Security, ASessionReachesOnlyItsOwnAccount) {
  push(alice_, json::array({change("shared-id", "a1", 0, "Alice 的秘密")}));
  const json alices = pull(alice_);

  // Bob pushes changes naming Alice's prompt id and operation, at every revision.
  const json answer = push(bob_, json::array({change("shared-id", "a1", 1, "Bob 改的"),
                                              change("shared-id", "a2", 0, "Bob 又改")}));
  for (const json& ack : answer["acknowledgements"]) {
    EXPECT_EQ(ack["prompt"]["title"].get<std::string>().find("Alice"), std::string::npos)
        << "nothing of Alice's leaks into Bob's answers";
  }
  EXPECT_EQ(pull(alice_), alices) << "Alice's prompt is unchanged";
  for (const json& prompt : pull(bob_)) {
    EXPECT_EQ(prompt["title"].get<std::string>().find("Alice"), std::string::npos);
  }

  // Bob signing out ends Bob's session only.
  EXPECT_EQ(client_.Post("/api/auth/logout", bob_, "", "application/json")->status, 200);
  // After logout, Bob's token is refused with 401 on both pull and push, while Alice's pull below
  // still matches.
  EXPECT_EQ(client_.Get("/api/prompts/sync", bob_)->status, 401);
  EXPECT_EQ(
      client_.Post("/api/prompts/sync", bob_, push_body(json::array()), "application/json")->status,
      401);
  EXPECT_EQ(pull(alice_), alices);
}

}  // namespace
}  // namespace lanjian::testing
