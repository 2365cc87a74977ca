// lanjian-cli devices against a running lanjian-server: signing in through the page's form,
// syncing, a conflict seen on both devices, signing out; and what the HTTP face answers to
// requests no application sends.

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device.h"
#include "raw_connection.h"
#include "running_server.h"
#include "sqlite_rows.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

std::string session_of(const std::filesystem::path& data_dir) {
  // The device keeps its token in its database when no Secret Service answers.
  const auto rows =
      sqlite_rows(data_dir / "vault.sqlite3", "SELECT value FROM meta WHERE key='session'");
  return rows.empty() ? "" : rows[0][0];
}

class EndToEnd : public ::testing::Test {
 protected:
  void sign_in(Device& device) { lanjian::testing::sign_in(device, server_, server_.url()); }

  TempDir dir_;
  RunningServer server_{dir_.path() / "server"};
};

TEST_F(EndToEnd, TwoDevicesSignInSyncConvergeAndSignOut) {
  Device laptop(dir_.path() / "laptop", server_.url());
  Device desktop(dir_.path() / "desktop", server_.url());
  sign_in(laptop);
  sign_in(desktop);

  laptop.save("周报", "本周总结");
  EXPECT_EQ(laptop.call("sync")["status"], "synced");
  const json pulled = desktop.call("sync");
  EXPECT_EQ(pulled["status"], "synced");
  ASSERT_EQ(visible(pulled).size(), 1u);
  EXPECT_EQ(visible(pulled)[0]["title"], "周报");

  // Both edit the same prompt before either syncs: the second to sync keeps its words as a
  // conflict copy, and both devices end up with the same two prompts.
  json on_laptop = laptop.call("snapshot")["entries"][0];
  json on_desktop = pulled["entries"][0];
  on_laptop["body"] = "笔记本改的";
  on_desktop["body"] = "台式机改的";
  laptop.call("save", on_laptop);
  desktop.call("save", on_desktop);
  EXPECT_EQ(laptop.call("sync")["status"], "synced");
  const json desktop_after = desktop.call("sync");
  EXPECT_EQ(desktop_after["status"], "synced");
  const json laptop_after = laptop.call("sync");
  ASSERT_EQ(visible(laptop_after).size(), 2u);
  EXPECT_EQ(visible(laptop_after), visible(desktop_after));
  bool copy_found = false;
  for (const json& prompt : visible(laptop_after)) {
    if (prompt["conflict_of"].is_null()) {
      EXPECT_EQ(prompt["body"], "笔记本改的");
    } else {
      EXPECT_EQ(prompt["body"], "台式机改的");
      copy_found = true;
    }
  }
  EXPECT_TRUE(copy_found);
  // A quiet sync changes nothing.
  EXPECT_EQ(visible(laptop.call("sync")), visible(laptop_after));

  // Signing out ends the session at the server, not only on the device.
  const std::string session = session_of(dir_.path() / "laptop");
  ASSERT_FALSE(session.empty());
  httplib::Client client = server_.client();
  EXPECT_EQ(client.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session}})->status, 200);
  EXPECT_EQ(laptop.call("logout", {{"clear", true}})["owner"], "guest");
  const auto after = client.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session}});
  EXPECT_EQ(after->status, 401);
  EXPECT_EQ(json::parse(after->body)["error"], "登录已失效，请重新登录");
  EXPECT_EQ(desktop.call("sync")["status"], "synced") << "the other device stays signed in";

  laptop.finish();
  desktop.finish();
}

// A newer version of the application adds a member to a prompt; this version, on another
// device, pulls it, edits the prompt and pushes: the member reaches the service unchanged.
TEST_F(EndToEnd, AnOlderDevicesEditKeepsWhatANewerVersionAdded) {
  Device older(dir_.path() / "older", server_.url());
  sign_in(older);
  const httplib::Headers bearer = {
      {"Authorization", "Bearer " + session_of(dir_.path() / "older")}};
  httplib::Client client = server_.client();
  const json style = {{"colour", "青"}, {"weight", 2}};
  json newer = change("p", "newer-1", 0, "周报", "本周总结");
  newer["style"] = style;
  ASSERT_EQ(
      client.Post("/api/prompts/sync", bearer, push_body(json::array({newer})), "application/json")
          ->status,
      200);

  const json pulled = older.call("sync");
  ASSERT_EQ(pulled["entries"].size(), 1u);
  EXPECT_EQ(pulled["entries"][0]["style"], style);
  json edited = pulled["entries"][0];
  edited.erase("style");  // as a page that knows nothing of it would send it
  edited["title"] = "周报（改）";
  older.call("save", edited);
  EXPECT_EQ(older.call("sync")["status"], "synced");

  const json library = json::parse(client.Get("/api/prompts/sync", bearer)->body);
  ASSERT_EQ(library["changes"].size(), 1u);
  EXPECT_EQ(library["changes"][0]["title"], "周报（改）");
  EXPECT_EQ(library["changes"][0]["revision"], 2);
  EXPECT_EQ(library["changes"][0]["style"], style);
  older.finish();
}

// History is each device's own: a pulled edit keeps the words it replaces there, and a
// conflict resolved by keeping the copy's words reaches the other device as an edit of the
// original, whose earlier words that device keeps too.
TEST_F(EndToEnd, PulledEditsAndResolvedConflictsKeepTheReplacedWordsInEachDevicesHistory) {
  Device laptop(dir_.path() / "laptop", server_.url());
  Device desktop(dir_.path() / "desktop", server_.url());
  sign_in(laptop);
  sign_in(desktop);
  const std::string id = laptop.save("周报", "第一稿")["saved_id"];
  laptop.call("sync");
  desktop.call("sync");

  json on_laptop = laptop.call("snapshot")["entries"][0];
  on_laptop["body"] = "第二稿";
  laptop.call("save", on_laptop);
  laptop.call("sync");
  desktop.call("sync");
  const json pulled = desktop.call("history", {{"id", id}});
  ASSERT_EQ(pulled.size(), 1u) << pulled.dump();
  EXPECT_EQ(pulled[0]["body"], "第一稿");

  // Both change it; the desktop syncs second and holds the conflict copy.
  on_laptop = laptop.call("snapshot")["entries"][0];
  on_laptop["body"] = "笔记本的第三稿";
  laptop.call("save", on_laptop);
  json on_desktop = desktop.call("snapshot")["entries"][0];
  on_desktop["body"] = "台式机的第三稿";
  desktop.call("save", on_desktop);
  laptop.call("sync");
  const json after_conflict = desktop.call("sync");
  std::string copy_id;
  json original;
  for (const json& entry : after_conflict["entries"]) {
    if (!entry["conflict_of"].is_null()) copy_id = entry["id"];
    if (entry["id"] == id) original = entry;
  }
  ASSERT_FALSE(copy_id.empty());
  EXPECT_EQ(original["body"], "笔记本的第三稿");

  // Keeping the copy's words: saved into the original, the copy to the trash.
  original["body"] = "台式机的第三稿";
  desktop.call("save", original);
  desktop.call("delete", {{"id", copy_id}});
  desktop.call("sync");
  const json on_laptop_now = laptop.call("sync");
  for (const json& prompt : visible(on_laptop_now)) {
    if (prompt["id"] == id) {
      EXPECT_EQ(prompt["body"], "台式机的第三稿");
    }
  }
  std::vector<std::string> laptop_bodies;
  for (const json& version : laptop.call("history", {{"id", id}})) {
    laptop_bodies.push_back(version["body"]);
  }
  EXPECT_EQ(laptop_bodies, (std::vector<std::string>{"笔记本的第三稿", "第二稿", "第一稿"}));
}

TEST_F(EndToEnd, TheHttpFaceRefusesWhatNoApplicationSends) {
  httplib::Client client = server_.client();
  const std::string good_link = "tavrin://auth?state=" + std::string(64, 'b');

  // Open redirect: the page shows no form for a link elsewhere.
  const auto elsewhere = client.Get("/login/?return=https%3A%2F%2Fevil.example%2F");
  EXPECT_EQ(elsewhere->status, 400);
  EXPECT_EQ(elsewhere->body.find("<form"), std::string::npos);
  EXPECT_NE(elsewhere->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);

  // CSRF: a form posted without the page's cookie is refused, however right the password.
  const auto forged = client.Post("/login/", httplib::Params{{"email", RunningServer::kEmail},
                                                             {"password", RunningServer::kPassword},
                                                             {"return", good_link},
                                                             {"csrf", "guessed"}});
  EXPECT_EQ(forged->status, 403);
  EXPECT_TRUE(forged->get_header_value("Location").empty());

  // A wrong password and an unknown email read the same.
  const auto page = "/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'b');
  EXPECT_FALSE(server_.sign_in(page, RunningServer::kEmail, "wrong password"));
  EXPECT_FALSE(server_.sign_in(page, "nobody@example.com", "wrong password"));

  // A refused attempt keeps the address it gave (escaped), and the password field has the focus.
  const auto shown = client.Get(page);
  const auto refused =
      client.Post("/login/", {{"Cookie", "lanjian_csrf=" + cookie_set(shown, "lanjian_csrf")}},
                  httplib::Params{{"email", "lin<b>@example.com"},
                                  {"password", "wrong password"},
                                  {"return", RunningServer::form_field(shown->body, "return")},
                                  {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  EXPECT_EQ(refused->status, 401);
  EXPECT_NE(refused->body.find(R"(name="email" autocomplete="username" required )"
                               R"(value="lin&lt;b&gt;@example.com">)"),
            std::string::npos)
      << refused->body;
  EXPECT_NE(refused->body.find(R"(autocomplete="current-password" required autofocus>)"),
            std::string::npos);

  // Errors are JSON texts, English when asked for.
  const auto unknown = client.Get("/api/nothing", {{"Accept-Language", "en-US,en;q=0.9"}});
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["error"], "No such address");
  const auto no_session = client.Get("/api/prompts/sync");
  EXPECT_EQ(no_session->status, 401);
  EXPECT_EQ(json::parse(no_session->body)["error"], "登录已失效，请重新登录");

  // An oversized body is refused before it is read; nothing else changes.
  const auto link = server_.sign_in(page);
  ASSERT_TRUE(link);
  const auto exchanged = client.Post(
      "/api/auth/client-exchange", json{{"token", link->substr(link->find("&token=") + 7)}}.dump(),
      "application/json");
  ASSERT_EQ(exchanged->status, 200);
  const std::string cookie = cookie_set(exchanged, "tavrin_session");
  EXPECT_NE(exchanged->get_header_value("Set-Cookie").find("HttpOnly; Secure; SameSite=Lax"),
            std::string::npos);
  const httplib::Headers bearer = {{"Authorization", "Bearer " + cookie}};
  // Only the head is sent: the answer must come without the body, and a client still writing
  // megabytes when the server closes could lose the answer to a reset, however sound the server.
  RawConnection huge(server_.port());
  huge.send("POST /api/prompts/sync HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
            cookie + "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(3 * 1024 * 1024) + "\r\n\r\n");
  EXPECT_EQ(huge.status(), 413);
  EXPECT_EQ(json::parse(huge.last_body())["error"], "请求内容过大");
  const auto library = client.Get("/api/prompts/sync", bearer);
  EXPECT_EQ(library->body, R"({"changes":[],"protocol":2})");
}

// Connections kept alive between requests are still open when the service manager stops the
// server; each is let go once, after everything it gives back to still exists.
TEST_F(EndToEnd, StoppingWithConnectionsKeptAliveEndsCleanly) {
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int at = 0; at < 16; ++at) {
    kept.push_back(std::make_unique<RawConnection>(server_.port()));
    ASSERT_TRUE(kept.back()->send("GET /login/ HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_EQ(kept.back()->status(), 200);
  }
  const auto stopped = server_.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
}

TEST_F(EndToEnd, TheSignInFormTakesOnlyTheServersCsrfPairAndSaysWhenToComeBack) {
  httplib::Client client = server_.client();
  const std::string page = "/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'e');
  const auto shown = client.Get(page);
  ASSERT_EQ(shown->status, 200);
  const std::string cookie = cookie_set(shown, "lanjian_csrf");
  const std::string field = RunningServer::form_field(shown->body, "csrf");
  EXPECT_EQ(cookie.size(), 64u);
  EXPECT_EQ(field.size(), 64u);
  EXPECT_NE(cookie, field) << "the field is the server's keyed hash of the cookie";
  EXPECT_NE(shown->get_header_value("Set-Cookie").find("; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos);

  const auto post = [&](const std::string& with_cookie, const std::string& with_field,
                        const std::string& password) {
    return client.Post("/login/", {{"Cookie", "lanjian_csrf=" + with_cookie}},
                       httplib::Params{{"email", RunningServer::kEmail},
                                       {"password", password},
                                       {"return", "tavrin://auth?state=" + std::string(64, 'e')},
                                       {"csrf", with_field}});
  };
  // A pair the client made up, however equal, is refused; so is the cookie echoed as field.
  EXPECT_EQ(post(std::string(64, 'a'), std::string(64, 'a'), RunningServer::kPassword)->status,
            403);
  EXPECT_EQ(post(cookie, cookie, RunningServer::kPassword)->status, 403);

  // Five wrong passwords from this address, then it waits, and the answer says how long.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post(cookie, field, "wrong password")->status, 401);
  const auto limited = post(cookie, field, RunningServer::kPassword);
  EXPECT_EQ(limited->status, 429);
  const std::string retry_after = limited->get_header_value("Retry-After");
  ASSERT_FALSE(retry_after.empty());
  EXPECT_GT(std::stoi(retry_after), 0);
  EXPECT_LE(std::stoi(retry_after), 15 * 60);
}

TEST(HttpsServer, NamesItsCsrfCookieForItsOriginOnly) {
  TempDir dir;
  RunningServer server(dir.path() / "server", {"--public-url", "https://prompts.example.com"});
  const std::string page = "/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'f');
  httplib::Client client = server.client();
  const auto shown = client.Get(page);
  ASSERT_EQ(shown->status, 200);
  const std::string set = shown->get_header_value("Set-Cookie");
  EXPECT_TRUE(set.starts_with("__Host-lanjian_csrf=")) << set;
  EXPECT_NE(set.find("; Path=/;"), std::string::npos) << set;
  EXPECT_NE(set.find("; Secure"), std::string::npos) << set;
  EXPECT_EQ(set.find("Domain"), std::string::npos) << set;

  const auto posted = client.Post(
      "/login/", {{"Cookie", "__Host-lanjian_csrf=" + cookie_set(shown, "__Host-lanjian_csrf")}},
      httplib::Params{{"email", RunningServer::kEmail},
                      {"password", RunningServer::kPassword},
                      {"return", "tavrin://auth?state=" + std::string(64, 'f')},
                      {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  EXPECT_EQ(posted->status, 303);
  const auto plain_name = client.Post(
      "/login/", {{"Cookie", "lanjian_csrf=" + cookie_set(shown, "__Host-lanjian_csrf")}},
      httplib::Params{{"email", RunningServer::kEmail},
                      {"password", RunningServer::kPassword},
                      {"return", "tavrin://auth?state=" + std::string(64, 'f')},
                      {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  EXPECT_EQ(plain_name->status, 403) << "a cookie a sibling domain could have set";
}

}  // namespace
}  // namespace lanjian::testing
