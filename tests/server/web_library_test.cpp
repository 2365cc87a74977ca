// The library page for a browser, against a running server on both storages: who gets the
// page and the prompts, the browser's session kept apart from the devices', changes taken
// only from the page itself and through the devices' push rules, and the page's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "raw_connection.h"
#include "running_server.h"
#include "server/web_assets.h"
#include "server/web_page.h"
#include "server_on_storage.h"
#include "storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

// The Content-Security-Policy expected on the document and on every asset, compared as one whole
// string, so any change to the server's policy has to be made here as well.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
// A fixed prompt id for the tests that push or edit one prompt; conflict copies are told apart
// from it by having another id.
constexpr const char* kPromptId = "5f0c6e1a-2b3c-4d5e-8f90-a1b2c3d4e5f6";

// Every Set-Cookie value of an answer whose cookie is `name`.
std::string whole_cookie(const httplib::Result& answer, const std::string& name) {
  // Returns the first Set-Cookie header, attributes included, whose text begins with `name=`. The
  // `=` keeps a longer cookie name that merely starts with `name` from matching. An empty string
  // means the answer set no such cookie. `answer` is dereferenced without a check, so it must hold
  // a response.
  for (std::size_t at = 0; at < answer->get_header_value_count("Set-Cookie"); ++at) {
    std::string cookie = answer->get_header_value("Set-Cookie", at);
    if (cookie.starts_with(name + "=")) return cookie;
  }
  return {};
}

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  // Every occurrence of `mark` is replaced, and the search resumes after the inserted value, so a
  // value that contains the mark is not replaced again. With text "x@CSRF@y", mark "@CSRF@" and
  // value "@CSRF@", the one match is replaced, `at` moves to 7, the next search finds nothing and
  // the text comes back unchanged instead of looping forever; token_in relies on this.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), value);
    at += value.size();
  }
  return text;
}

// The built-in document as a browser gets it with `token` and `language` put in.
std::optional<std::string> expected_document(const std::string& token,
                                             const std::string& language) {
  // Returns nullopt when no index.html asset is built in, so callers get nothing to compare
  // against rather than a crash.
  const server::WebAsset* page = server::find_web_asset("index.html");
  if (!page) return std::nullopt;
  // This is the test's own filling of the marks, each at every place it occurs, independent of
  // server::web_document, which the last test checks separately.
  return replaced(replaced(std::string(page->bytes), "@LANG@", language), "@CSRF@", token);
}

// The CSRF token in a served document: it stands where the built-in document's first mark
// stood.
std::string token_in(const std::string& served, const std::string& language) {
  // Filling with the mark itself as the token leaves the first "@CSRF@" exactly where the served
  // token begins, because everything before it is the same fixed text with the same language.
  const auto document = expected_document("@CSRF@", language);
  if (!document) return {};
  const auto at = document->find("@CSRF@");
  // The served page must match this rendering byte for byte up to that point. Otherwise, for
  // example with the wrong `language`, an empty token comes back and the later size checks fail.
  if (at == std::string::npos || served.compare(0, at, *document, 0, at) != 0) return {};
  // The token is read as the run of lowercase hex digits from there; if the page ends right after
  // it, `end` is npos and substr takes the rest.
  const auto end = served.find_first_not_of("0123456789abcdef", at);
  return served.substr(at, end - at);
}

// A browser: its session cookie, with the name it has on this server.
struct Browser {
  // Which name holds the session depends on the server's public URL: "lanjian_web" over plain
  // HTTP, "__Host-lanjian_web" for an https one, as the https test shows.
  std::string cookie_name;
  std::string session;
  // Takes the extra headers by value and adds this browser's Cookie to them, so each call builds a
  // fresh set and one request's headers never carry into the next.
  [[nodiscard]] httplib::Headers headers(httplib::Headers more = {}) const {
    more.emplace("Cookie", cookie_name + "=" + session);
    return more;
  }
};

// The library page's sign-in: the page without a return link, then its form.
std::optional<Browser> sign_in_browser(const RunningServer& server,
                                       const std::string& cookie_name = "lanjian_web",
                                       const std::string& csrf_cookie = "lanjian_csrf") {
  httplib::Client client = server.client();
  const auto shown = client.Get("/login/");
  // Every failed step returns nullopt; the EXPECTs here only record a failure and leave it to the
  // caller whether to stop.
  if (!shown || shown->status != 200) return std::nullopt;
  EXPECT_EQ(shown->body.find("name=\"return\""), std::string::npos) << "no return field";
  // The CSRF value goes in twice, as the cookie the login page set and as the form's hidden field,
  // both taken from the page just shown.
  const auto posted =
      client.Post("/login/", {{"Cookie", csrf_cookie + "=" + cookie_set(shown, csrf_cookie)}},
                  httplib::Params{{"email", RunningServer::kEmail},
                                  {"password", RunningServer::kPassword},
                                  {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  if (!posted || posted->status != 303) return std::nullopt;
  EXPECT_EQ(posted->get_header_value("Location"), "/");
  // A successful sign-in redirects to the library page itself, and the value of the cookie it sets
  // becomes this Browser's session.
  return Browser{cookie_name, cookie_set(posted, cookie_name)};
}

class WebLibrary : public ServerOnStorage {
 protected:
  void SetUp() override {
    ServerOnStorage::SetUp();
    // Once the base setup has skipped the test, none of the setup below may run.
    if (IsSkipped()) return;
    // Two separate sessions for the same account, a device bearer token and a browser cookie,
    // which the tests then try to use in each other's place.
    device_token_ = server_->session_for(RunningServer::kEmail);
    device_ = {{"Authorization", "Bearer " + device_token_}};
    const auto browser = sign_in_browser(*server_);
    // A browser session is expected to be 64 characters long; the page's CSRF token is checked for
    // the same length.
    ASSERT_TRUE(browser && browser->session.size() == 64);
    browser_ = *browser;
  }

  // The page's CSRF token for `browser`, read from the document it is served.
  std::string page_token(const Browser& browser) {
    const auto page = client().Get("/", browser.headers());
    EXPECT_TRUE(page && page->status == 200);
    // No Accept-Language is sent, and such a page comes in Chinese, so the token is read against
    // the "zh" rendering; an empty string comes back when there was no page.
    return page ? token_in(page->body, "zh") : "";
  }

  httplib::Client client() const { return server_->client(); }

  json device_push(const json& changes) {
    // Pushes as a device with the bearer token and returns only the per-change acknowledgements,
    // or a null json when the server gave no answer.
    const auto answer = client().Post("/api/prompts/sync", device_, push_body(changes), kJsonType);
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? json::parse(answer->body)["acknowledgements"] : json();
  }
  json device_pull() {
    const auto answer = client().Get("/api/prompts/sync", device_);
    EXPECT_TRUE(answer && answer->status == 200);
    // Returns the pulled changes; the tests take an empty array as proof that nothing was stored.
    return answer ? json::parse(answer->body)["changes"] : json();
  }
  httplib::Result web_sync(const Browser& browser, const std::string& token, const json& changes,
                           httplib::Headers more = {}) {
    // The CSRF token goes in X-CSRF-Token beside whatever extra headers the caller passes, such as
    // Origin or Sec-Fetch-Site.
    more.emplace("X-CSRF-Token", token);
    return client().Post("/web/sync", browser.headers(std::move(more)), push_body(changes),
                         kJsonType);
  }

  static constexpr const char* kJsonType = "application/json";
  std::string device_token_;
  httplib::Headers device_;
  Browser browser_;
};
// Runs each test of this fixture once on each storage.
LANJIAN_ON_BOTH_STORAGES(WebLibrary);

TEST_P(WebLibrary, ASignedOutBrowserGetsTheSignInPageAndNeverAPrompt) {
  // The secret is stored through a device first, so that every refused answer can be searched for
  // it.
  const std::string secret = "只给登录的人看";
  device_push(json::array({change(kPromptId, "op-1", 0, secret, secret)}));

  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  // No case carries a valid browser session: there is nothing, a forged value of the right length,
  // a device token in the browser's cookie, the browser session under the device's cookie name,
  // and the browser session as a bearer token.
  const Case cases[] = {
      {"no cookie", {}},
      {"a made-up cookie", {{"Cookie", "lanjian_web=" + std::string(64, 'a')}}},
      {"a device's token as the cookie", {{"Cookie", "lanjian_web=" + device_token_}}},
      {"the browser's session under the device's cookie name",
       {{"Cookie", "tavrin_session=" + browser_.session}}},
      {"the browser's session as a device's bearer token",
       {{"Authorization", "Bearer " + browser_.session}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = client().Get("/", c.headers);
    ASSERT_TRUE(page);
    // The page itself redirects to sign-in, while the JSON endpoints below answer 401 instead of
    // redirecting.
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Location"), "/login/");
    for (const auto& [method, path] :
         {std::pair{"GET", "/web/prompts"}, std::pair{"POST", "/web/sync"},
          std::pair{"POST", "/web/logout"}}) {
      SCOPED_TRACE(path);
      // The POSTs send a well-formed "{}" body, so a 401 cannot come from a missing body.
      const auto answer = std::string(method) == "GET"
                              ? client().Get(path, c.headers)
                              : client().Post(path, c.headers, "{}", kJsonType);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 401);
      EXPECT_EQ(json::parse(answer->body)["error"], "登录已失效，请重新登录");
      EXPECT_EQ(answer->body.find(secret), std::string::npos);
    }
    EXPECT_EQ(page->body.find(secret), std::string::npos);
  }
  // The other direction: the browser's cookie value must not work as a token on the device
  // endpoint either.
  const auto as_device =
      client().Get("/api/prompts/sync", {{"Authorization", "Bearer " + browser_.session}});
  ASSERT_TRUE(as_device);
  EXPECT_EQ(as_device->status, 401) << "the browser's cookie is no device's token";
}

TEST_P(WebLibrary, TheBrowserPullsExactlyWhatADevicePulls) {
  // A purged prompt is pushed beside a live one so the comparison covers tombstones too, and the
  // title with markup has to reach the browser exactly as it reaches the device.
  json tombstone = purge("6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d", "op-2", 0);
  device_push(json::array({change(kPromptId, "op-1", 0, "<b>标题</b>"), tombstone}));
  const auto device = client().Get("/api/prompts/sync", device_);
  const auto browser = client().Get("/web/prompts", browser_.headers());
  ASSERT_TRUE(device && browser);
  EXPECT_EQ(browser->status, 200);
  // Equal bodies and equal ETags mean the browser's pull is the device's pull, byte for byte.
  EXPECT_EQ(browser->body, device->body);
  EXPECT_EQ(json::parse(browser->body)["changes"].size(), 2u) << "tombstones included";
  EXPECT_EQ(browser->get_header_value("ETag"), device->get_header_value("ETag"));

  // Sending back the ETag just received gets 304 with an empty body, since nothing changed in
  // between.
  const auto unchanged = client().Get(
      "/web/prompts", browser_.headers({{"If-None-Match", browser->get_header_value("ETag")}}));
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");
}

TEST_P(WebLibrary, SigningInWithoutAReturnLinkSetsTheBrowsersCookie) {
  httplib::Client browser = client();
  // The sign-in is done by hand here, rather than with sign_in_browser, so the whole Set-Cookie
  // header can be inspected.
  const auto shown = browser.Get("/login/");
  ASSERT_TRUE(shown);
  const auto posted =
      browser.Post("/login/", {{"Cookie", "lanjian_csrf=" + cookie_set(shown, "lanjian_csrf")}},
                   httplib::Params{{"email", RunningServer::kEmail},
                                   {"password", RunningServer::kPassword},
                                   {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 303);
  EXPECT_EQ(posted->get_header_value("Location"), "/");
  const std::string cookie = whole_cookie(posted, "lanjian_web");
  // The cookie covers the whole site, is hidden from scripts and is not sent on cross-site
  // requests.
  EXPECT_NE(cookie.find("; Path=/;"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  // The test server speaks plain HTTP, so a Secure cookie would never be sent back; with no Domain
  // the cookie stays on this host.
  EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP: " << cookie;
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;

  // A wrong password starts nothing; the form it shows again still has no return link.
  const auto refused =
      browser.Post("/login/", {{"Cookie", "lanjian_csrf=" + cookie_set(shown, "lanjian_csrf")}},
                   httplib::Params{{"email", RunningServer::kEmail},
                                   {"password", "not the password"},
                                   {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // The refusal, which reused the CSRF cookie and field from the first page, sets no session
  // cookie.
  EXPECT_EQ(whole_cookie(refused, "lanjian_web"), "");
  EXPECT_EQ(refused->body.find("name=\"return\""), std::string::npos);

  // A return link that is there but not the application's is refused as before.
  const auto bad = browser.Get("/login/?return=");
  ASSERT_TRUE(bad);
  // An empty return parameter still counts as present, so it is refused with 400 rather than
  // ignored.
  EXPECT_EQ(bad->status, 400);
  // A foreign URL in the form's return field is refused even with the right password, and no
  // session cookie is set.
  const auto bad_post =
      browser.Post("/login/", {{"Cookie", "lanjian_csrf=" + cookie_set(shown, "lanjian_csrf")}},
                   httplib::Params{{"email", RunningServer::kEmail},
                                   {"password", RunningServer::kPassword},
                                   {"return", "https://evil.example/"},
                                   {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  ASSERT_TRUE(bad_post);
  EXPECT_EQ(bad_post->status, 400);
  EXPECT_EQ(whole_cookie(bad_post, "lanjian_web"), "");
}

TEST_P(WebLibrary, TheDocumentCarriesTheSessionsTokenAndTheReadersLanguage) {
  // No Accept-Language falls back to Chinese, an English preference gives "en", and a Chinese
  // region tag still gives "zh".
  for (const auto& [accept, language] :
       {std::pair{"", "zh"}, std::pair{"en-GB,en;q=0.9", "en"}, std::pair{"zh-CN", "zh"}}) {
    SCOPED_TRACE(accept);
    const auto page = client().Get("/", browser_.headers({{"Accept-Language", accept}}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string token = token_in(page->body, language);
    // The token must be read out whole: 64 hex characters.
    EXPECT_EQ(token.size(), 64u);
    // Comparing with the test's own rendering proves the token and the language are the only parts
    // that vary.
    EXPECT_EQ(page->body, expected_document(token, language));
    // These headers forbid inline scripts and framing, stop type sniffing and referrers, and keep
    // the token-bearing page out of every cache.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kPolicy);
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
  }
  const auto other = sign_in_browser(*server_);
  ASSERT_TRUE(other);
  // Both tokens are read as Chinese pages; they must differ, so one session's token is no use to
  // another.
  EXPECT_NE(page_token(*other), page_token(browser_)) << "each session has its own token";
}

// Whatever does not come from the page itself with its token changes nothing.
TEST_P(WebLibrary, ChangesFromOutsideThePageAreRefused) {
  // `token` is the right token for browser_, which sends every request below; `others_token`
  // belongs to a second signed-in session.
  const std::string token = page_token(browser_);
  const auto other = sign_in_browser(*server_);
  ASSERT_TRUE(other);
  const std::string others_token = page_token(*other);
  const std::string own_origin = server_->url();
  // A token from the sign-in form, which is a page token for no session.
  const std::string sign_in_csrf = RunningServer::form_field(client().Get("/login/")->body, "csrf");
  struct Case {
    const char* name;
    // nullopt sends no X-CSRF-Token header at all, unlike the empty string, which sends an empty
    // header.
    std::optional<std::string> token;  // nothing: no header at all
    httplib::Headers headers;
    int status;
  };
  // Three cases carry the right token, so only the origin signals can refuse them: a cross-site
  // Sec-Fetch-Site, a foreign Origin and the literal "null" Origin.
  const Case cases[] = {
      {"no token", std::nullopt, {}, 403},
      {"an empty token", "", {}, 403},
      {"a wrong token", std::string(64, '0'), {}, 403},
      {"another session's token", others_token, {}, 403},
      {"the sign-in form's token", sign_in_csrf, {}, 403},
      {"the right token from another site", token, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"the right token with another Origin", token, {{"Origin", "https://evil.example"}}, 403},
      {"the right token with a null Origin", token, {{"Origin", "null"}}, 403},
      {"a wrong token, English reader", "x", {{"Accept-Language", "en"}}, 403},
  };
  const json changes = json::array({change(kPromptId, "op-1", 0, "网页")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers = c.headers;
    if (c.token) headers.emplace("X-CSRF-Token", *c.token);
    const auto answer =
        client().Post("/web/sync", browser_.headers(headers), push_body(changes), kJsonType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // Only the last case sends Accept-Language, so it alone expects the English words. Every other
    // case expects the Chinese default, the same words whatever the cause of the refusal.
    const bool english = headers.count("Accept-Language") > 0;
    EXPECT_EQ(json::parse(answer->body)["error"],
              english ? "The request did not come from this site's page; reload the page and "
                        "try again"
                      : "请求不是来自本站的页面，请刷新页面后重试");
  }
  EXPECT_EQ(device_pull(), json::array()) << "nothing was stored";

  // Only the head of an oversized push is sent: the answer comes before any body is read, and
  // a client still writing megabytes when the server closes could lose it to a reset.
  RawConnection too_large(server_->port());
  too_large.send("POST /web/sync HTTP/1.1\r\nHost: localhost\r\nCookie: " + browser_.cookie_name +
                 "=" + browser_.session + "\r\nX-CSRF-Token: " + token +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(3 << 20) + "\r\n\r\n");
  EXPECT_EQ(too_large.status(), 413);
  EXPECT_EQ(device_pull(), json::array()) << "nothing was stored";

  // The right token is accepted both with no origin headers and with this server's own Origin plus
  // a same-origin Sec-Fetch-Site; both pushes carry the same operation "op-1".
  for (const httplib::Headers& from_page :
       {httplib::Headers{},
        httplib::Headers{{"Origin", own_origin}, {"Sec-Fetch-Site", "same-origin"}}}) {
    const auto accepted = web_sync(browser_, token, changes, from_page);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200) << accepted->body;
  }
  // After the two accepted pushes, exactly one prompt is stored.
  ASSERT_EQ(device_pull().size(), 1u);
  EXPECT_EQ(device_pull()[0]["title"], "网页");
}

// The browser is one more device: a stale edit from it becomes a conflict copy beside the
// device's newer version, which the device then pulls.
TEST_P(WebLibrary, AStaleEditFromTheBrowserBecomesAConflictCopyADevicePulls) {
  // The token is read once, before any change, so the same one serves both the edit and its retry.
  const std::string token = page_token(browser_);
  device_push(json::array({change(kPromptId, "op-1", 0, "原稿")}));
  const auto seen = client().Get("/web/prompts", browser_.headers());
  ASSERT_TRUE(seen);
  // The browser starts from the prompt as it pulled it, at revision 1.
  json edit = json::parse(seen->body)["changes"][0];
  ASSERT_EQ(edit["revision"], 1);
  // The device edits it first.
  device_push(json::array({change(kPromptId, "op-2", 1, "桌面改的")}));

  // The fields the browser's push must carry: the new title, the revision it started from, its own
  // operation id and a live prompt.
  edit["title"] = "网页改的";
  edit["base_revision"] = 1;
  edit["operation_id"] = "op-web";
  edit["purged"] = false;
  // The device's edit from base 1 has already moved the stored prompt to revision 2, so this push
  // from base 1 is stale.
  const auto answer = web_sync(browser_, token, json::array({edit}));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const json acknowledgement = json::parse(answer->body)["acknowledgements"][0];
  EXPECT_EQ(acknowledgement["operation_id"], "op-web");
  // The acknowledgement returns the stored version, still the device's, together with a conflict
  // copy that holds the browser's title and points to the original through conflict_of.
  EXPECT_EQ(acknowledgement["prompt"]["title"], "桌面改的") << "the stored version";
  EXPECT_EQ(acknowledgement["conflict"]["conflict_of"], kPromptId);
  EXPECT_EQ(acknowledgement["conflict"]["title"], "网页改的");

  // The device sees two prompts: the original at revision 2 and exactly one copy.
  const json pulled = device_pull();
  ASSERT_EQ(pulled.size(), 2u);
  int copies = 0;
  for (const json& prompt : pulled) {
    if (prompt["id"] == kPromptId) {
      EXPECT_EQ(prompt["title"], "桌面改的") << "the device's version stays";
      EXPECT_EQ(prompt["revision"], 2);
    } else {
      ++copies;
      EXPECT_EQ(prompt["conflict_of"], kPromptId);
      EXPECT_EQ(prompt["title"], "网页改的");
    }
  }
  EXPECT_EQ(copies, 1);

  // The same answer again for the same operation, as a device gets on a retry.
  const auto again = web_sync(browser_, token, json::array({edit}));
  ASSERT_TRUE(again);
  // Resending the same operation id yields an acknowledgement equal to the first and stores no
  // second copy.
  EXPECT_EQ(json::parse(again->body)["acknowledgements"][0], acknowledgement);
  EXPECT_EQ(device_pull().size(), 2u);
}

TEST_P(WebLibrary, SigningOutEndsOnlyThatBrowsersSession) {
  // A second browser session, kept to show that signing out one does not end the other.
  const auto other = sign_in_browser(*server_);
  ASSERT_TRUE(other);
  const std::string token = page_token(browser_);

  // Sign-out is a change like any other, so without the CSRF token it is refused.
  const auto refused = client().Post("/web/logout", browser_.headers(), "", kJsonType);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "no token, no sign-out";

  const auto ended =
      client().Post("/web/logout", browser_.headers({{"X-CSRF-Token", token}}), "", kJsonType);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 204);
  // The cookie is cleared with an empty value and Max-Age=0, which makes a browser drop it at
  // once.
  const std::string cleared = whole_cookie(ended, "lanjian_web");
  EXPECT_TRUE(cleared.starts_with("lanjian_web=;")) << cleared;
  EXPECT_NE(cleared.find("Max-Age=0"), std::string::npos) << cleared;

  // The ended session can no longer read prompts and is sent back to sign-in, while the other
  // browser and the device keep working.
  EXPECT_EQ(client().Get("/web/prompts", browser_.headers())->status, 401);
  EXPECT_EQ(client().Get("/", browser_.headers())->status, 303);
  EXPECT_EQ(client().Get("/web/prompts", other->headers())->status, 200) << "the other browser";
  EXPECT_EQ(client().Get("/api/prompts/sync", device_)->status, 200) << "the device";
}

// The https variant: the cookie only this origin can set, sent only over TLS.
TEST(WebLibraryHttps, NamesTheBrowsersCookieForItsOriginOnly) {
  TempDir dir;
  // An https public URL switches the cookie names to the __Host- prefix, the sign-in form's CSRF
  // cookie included.
  RunningServer server(dir.path() / "server", {"--public-url", "https://prompts.example.com"});
  httplib::Client client = server.client();
  const auto shown = client.Get("/login/");
  ASSERT_TRUE(shown);
  const auto posted = client.Post(
      "/login/", {{"Cookie", "__Host-lanjian_csrf=" + cookie_set(shown, "__Host-lanjian_csrf")}},
      httplib::Params{{"email", RunningServer::kEmail},
                      {"password", RunningServer::kPassword},
                      {"csrf", RunningServer::form_field(shown->body, "csrf")}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 303);
  const std::string cookie = whole_cookie(posted, "__Host-lanjian_web");
  EXPECT_NE(cookie.find("; Path=/;"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
  // Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain, so all three are
  // checked.
  EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;

  const std::string session = cookie_set(posted, "__Host-lanjian_web");
  EXPECT_EQ(client.Get("/web/prompts", {{"Cookie", "__Host-lanjian_web=" + session}})->status, 200);
  // The same session value under the unprefixed name is refused; only the prefixed cookie counts
  // on this origin.
  EXPECT_EQ(client.Get("/web/prompts", {{"Cookie", "lanjian_web=" + session}})->status, 401)
      << "a cookie a sibling domain could have set";
}

TEST(WebAssets, EveryFileIsServedWithItsTypeAndTag) {
  TempDir dir;
  RunningServer server(dir.path() / "server");
  httplib::Client client = server.client();
  // Each asset's name must end in one of these extensions, and its Content-Type must start with
  // the matching type.
  const std::vector<std::pair<std::string, std::string>> types = {
      {".js", "text/javascript"}, {".css", "text/css"},
      {".html", "text/html"},     {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},      {".svg", "image/svg+xml"}};
  std::vector<std::string> names;
  // Walks every asset built into the server, so a new file is covered without editing this test.
  for (const server::WebAsset& asset : server::web_assets()) {
    const std::string name(asset.name);
    SCOPED_TRACE(name);
    names.push_back(name);
    const auto served = client.Get("/web/assets/" + name);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, asset.bytes);
    std::string type;
    for (const auto& [extension, expected] : types) {
      // When no extension matches, `type` stays empty and the check below fails; starts_with("")
      // on its own would always pass.
      if (name.ends_with(extension)) type = expected;
    }
    EXPECT_TRUE(served->get_header_value("Content-Type").starts_with(type) && !type.empty())
        << served->get_header_value("Content-Type");
    // Unlike the document's no-store, assets may be cached but must be revalidated, which the ETag
    // checks below exercise.
    EXPECT_EQ(served->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(served->get_header_value("Content-Security-Policy"), kPolicy);
    const std::string tag = served->get_header_value("ETag");
    // A strong tag is quoted with no W/ prefix and has at least one character between the quotes.
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << "strong: " << tag;

    const auto held = client.Get("/web/assets/" + name, {{"If-None-Match", tag}});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 304);
    EXPECT_EQ(held->body, "");
    EXPECT_EQ(held->get_header_value("ETag"), tag);
    // A different tag counts as stale and gets the full file.
    const auto stale = client.Get("/web/assets/" + name, {{"If-None-Match", "\"0\""}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);
  }
  // These files must be among the assets under their own names, and afterwards two different files
  // must not share a tag.
  for (const char* shared : {"html_escape.js", "pinyin.js", "search.js", "template_syntax.js",
                             "template_values.js", "colours.css"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), shared), names.end())
        << shared << ": the desktop page's file, served as it is";
  }

  // The tags differ where the files do.
  EXPECT_NE(client.Get("/web/assets/search.js")->get_header_value("ETag"),
            client.Get("/web/assets/pinyin.js")->get_header_value("ETag"));
}

TEST(WebAssets, NothingButTheBuiltInFilesIsServed) {
  TempDir dir;
  RunningServer server(dir.path() / "server");
  httplib::Client client = server.client();
  // Each path must be refused. They are a missing name, the bare directory, parent references raw
  // and percent-encoded, an encoded absolute path, a subdirectory, a real name in another case, an
  // embedded NUL, a file not shared with the web page, and a database file name.
  for (const char* path : {
           "/web/assets/no-such-file.js",
           "/web/assets/",
           "/web/assets/..",
           "/web/assets/../assets/search.js",
           "/web/assets/..%2fassets%2fsearch.js",
           "/web/assets/%2e%2e%2fserver.sqlite3",
           "/web/assets/%2fetc%2fpasswd",
           "/web/assets/sub/search.js",
           "/web/assets/Search.js",
           "/web/assets/search.js%00.png",
           "/web/assets/bridge.js",  // the desktop page's, not shared
           "/web/assets/server.sqlite3",
       }) {
    SCOPED_TRACE(path);
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    // Every refused path gets the same JSON error.
    EXPECT_EQ(json::parse(answer->body)["error"], "没有这个地址");
  }
}

// Checks server::web_document directly, with no server running.
TEST(WebDocument, PutsTheEscapedTokenAndLanguageInEveryMark) {
  struct Case {
    const char* document;
    const char* token;
    Language language;
    const char* filled;
  };
  // Marks match only whole: "@CSRF @LANG @" contains none, and in "@@CSRF@@" only the inner mark
  // is filled, giving "@t@". The token is HTML-escaped before it goes in, and an empty document
  // stays empty.
  const Case cases[] = {
      {"<html lang=\"@LANG@\"><meta content=\"@CSRF@\">", "abc", Language::en,
       "<html lang=\"en\"><meta content=\"abc\">"},
      {"@CSRF@@LANG@@CSRF@", "t", Language::zh, "tzht"},
      {"no marks", "t", Language::zh, "no marks"},
      {"@CSRF @LANG @", "t", Language::en, "@CSRF @LANG @"},
      {"@@CSRF@@", "t", Language::en, "@t@"},
      {"<meta content=\"@CSRF@\">", "\"><script>x</script>", Language::zh,
       "<meta content=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"},
      {"", "t", Language::zh, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(server::web_document(c.document, c.token, c.language), c.filled);
  }
}

}  // namespace
}  // namespace lanjian::testing
