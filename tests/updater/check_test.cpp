// Asking the service's update endpoint: nothing newer, an offer held under a handle until
// released, and every answer that cannot be taken refused with its reason.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "failure_text.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

using Json = nlohmann::json;

class Check : public UpdaterTest {};

// The service answers 204 when nothing is newer; the single request's path is built from the
// system, the architecture and the running version (linux, x86_64, 1.0.0).
TEST_F(Check, NothingNewerIsNullAndAsksForThisSystemAndVersion) {
  server_.answer_check(204);
  const auto answer = updater().call("check", R"({"timeout":15000})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/api/desktop/update/linux/x86_64/1.0.0");
}

TEST_F(Check, AnOfferCarriesItsNotesAndTheWholeManifestUnderAHandle) {
  offer_release("1.1.0");
  Updater& checking = updater();
  const auto answer = checking.call("check", R"({"timeout":15000})");
  ASSERT_TRUE(answer) << answer.error();
  const Json offer = Json::parse(*answer);
  EXPECT_EQ(offer["version"], "1.1.0");
  EXPECT_EQ(offer["body"], "notes of 1.1.0");
  EXPECT_EQ(offer["manifest"]["minimum_os"], Json::parse(R"({"linux":5})"));
  EXPECT_EQ(offer["manifest"]["pub_date"], "2026-12-13T10:00:00Z");
  // The handle is what download and release take back.
  ASSERT_TRUE(offer["handle"].is_number_unsigned());

  // Each check is a new handle; a released one is gone.
  const std::string handle = R"({"handle":)" + offer["handle"].dump() + "}";
  // A second check while the first handle is still held.
  const Json second = Json::parse(*checking.call("check", R"({"timeout":15000})"));
  EXPECT_NE(second["handle"], offer["handle"]);
  ASSERT_TRUE(checking.call("release", handle));
  // A download by a released handle fails as unknown_update, not as a network error.
  const auto gone = checking.call("download", handle);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::unknown_update);
}

TEST_F(Check, AnswersThatCannotBeTakenAreRefusedWithTheirReason) {
  const std::string url = server_.download_url("x.tar.gz");
  // Builds an answer that passes every shape check, so the cases that use it fail only on their
  // version or address.
  const auto offer = [&](const std::string& version, const std::string& address) {
    return Json{{"version", version}, {"notes", ""}, {"url", address}, {"signature", "s"}}.dump();
  };
  const struct Case {
    const char* name;
    int status;
    std::string body;
    const char* says;
  } cases[] = {
      {"a refusal with the service's text", 400, R"({"error":"当前版本 \"x\" 不是语义化版本号"})",
       "检查更新失败：服务器返回 400：当前版本 \"x\" 不是语义化版本号"},
      {"a failure without a text", 503, "", "检查更新失败：服务器返回 503"},
      {"not JSON", 200, "<html>", "检查更新失败："},
      {"not an object", 200, "[]", "检查更新失败：服务的回答不是 JSON 对象"},
      {"no download address", 200, R"({"version":"1.1.0","signature":"s"})",
       "检查更新失败：服务的回答缺少文本字段 \"url\""},
      {"no signature", 200, R"({"version":"1.1.0","url":"http://x/y"})",
       "检查更新失败：服务的回答缺少文本字段 \"signature\""},
      {"the running version again", 200, offer("1.0.0", url),
       "检查更新失败：服务提供的版本 1.0.0 不比当前版本 1.0.0 新"},
      {"an older version", 200, offer("0.9.9", url),
       "检查更新失败：服务提供的版本 0.9.9 不比当前版本 1.0.0 新"},
      {"a pre-release of the running version", 200, offer("1.0.0-rc.1", url),
       "检查更新失败：服务提供的版本 1.0.0-rc.1 不比当前版本 1.0.0 新"},
      {"a version that would name another folder", 200, offer("../../1.1.0", url),
       "检查更新失败：服务提供的版本 \"../../1.1.0\" 不是语义化版本号"},
      {"a file address", 200, offer("1.1.0", "file:///etc/passwd"),
       "检查更新失败：更新的下载地址不是 http(s) 地址"},
  };
  // One updater serves all cases, so each refusal must leave it able to check again.
  Updater& checking = updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the check answer before asking.
    server_.answer_check(c.status, c.body);
    const auto answer = checking.call("check", R"({"timeout":15000})");
    ASSERT_FALSE(answer);
    // A prefix match, so a message may go on past the expected text; the not-JSON case fixes only
    // its start.
    EXPECT_TRUE(said(answer.error()).starts_with(c.says)) << answer.error();
  }
}

// A service that answers after the page's time-out: the check has failed by then (without
// the limit it would answer that nothing is newer).
TEST_F(Check, WaitsNoLongerThanThePageAsks) {
  // Sleeps 2 s before answering 204, far past the 300 ms the check below allows.
  httplib::Server silent;
  silent.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    response.status = 204;
  });
  // A free loopback port chosen by the system, so runs never clash over a port.
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { silent.listen_after_bind(); });
  // Built by hand so that it asks this server rather than the fixture's.
  Updater slow(*http_, UpdaterSetup{.service_url = "http://127.0.0.1:" + std::to_string(port),
                                    .current_version = kRunningVersion,
                                    .arch = kArch,
                                    .public_key = key_.bundled(),
                                    .cache_dir = cache()});
  const auto answer = slow.call("check", R"({"timeout":300})");
  // stop ends listen_after_bind on the serving thread, so join cannot wait forever; the answer is
  // already taken by then.
  silent.stop();
  serving.join();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(said(answer.error()).starts_with("检查更新失败：")) << answer.error();
}

}  // namespace
}  // namespace lanjian::testing
