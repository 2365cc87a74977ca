#include "account/child_fetch.h"
#include "failure_text.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "account/fake_service.h"
#include "support/temp_dir.h"

namespace lanjian {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Reply;

class ChildFetchTest : public ::testing::Test {
 protected:
  // A helper of the test's own: a shell script.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = folder_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  FakeService service_;
  std::atomic<Language> language_{Language::zh};
  ChildFetchTransport helper_{LANJIAN_CLI_PATH, language_};
  std::unique_ptr<HttpClient> here_ = HttpClient::create();
  testing::TempDir folder_;
};

// The helper answers as this process's own client does, failures included.
TEST_F(ChildFetchTest, AnswersAsTheClientInThisProcessDoes) {
  std::string binary = "{\"a\":\"";
  binary.push_back('\0');
  binary += "\xff\"}";
  service_.on("GET /update", [](const auto&) {
    return Reply{200, {{"X-Version", "1.2.0"}}, "{}"};
  });
  service_.on("POST /echo", [](const testing::Seen& seen) { return Reply{201, {}, seen.body}; });
  service_.on("GET /moved", [](const auto&) {
    return Reply{302, {{"Location", "/elsewhere"}}, ""};
  });
  service_.on("GET /slow", [](const auto&) { return Reply{200, {}, "late", 2s}; });
  const HttpRequest requests[] = {
      {"GET", service_.url() + "/update", {}, ""},
      {"POST", service_.url() + "/echo", {{"Authorization", "Bearer t"}}, binary},
      {"GET", service_.url() + "/moved", {}, ""},
      {"GET", service_.url() + "/missing", {}, ""},
      {"GET", service_.url() + "/slow", {}, "", 300ms},
      {"GET", "http://127.0.0.1:1/refused", {}, ""},
      {"GET", "ftp://127.0.0.1/unsupported", {}, ""},
  };
  for (const HttpRequest& request : requests) {
    SCOPED_TRACE(request.url);
    const auto there = helper_.send(request);
    const auto here = here_->send(request);
    ASSERT_EQ(there.has_value(), here.has_value()) << (there ? here.error() : there.error());
    if (!here) {
      EXPECT_EQ(there.error(), here.error());
      continue;
    }
    EXPECT_EQ(there->status, here->status);
    EXPECT_EQ(there->body, here->body);
    auto dated = [](std::vector<std::pair<std::string, std::string>> headers) {
      std::erase_if(headers, [](const auto& header) { return header.first == "date"; });
      return headers;
    };
    EXPECT_EQ(dated(there->headers), dated(here->headers));
  }
  const auto echoed = service_.requests("POST /echo");
  ASSERT_EQ(echoed.size(), 2U);
  EXPECT_EQ(echoed[0].body, binary);
  EXPECT_EQ(echoed[0].authorization, "Bearer t");
}

TEST_F(ChildFetchTest, AsksInTheLanguageOfTheMoment) {
  service_.on("GET /update", [](const auto&) { return Reply{200, {}, "{}"}; });
  for (const Language language : {Language::en, Language::zh}) {
    language_ = language;
    ASSERT_TRUE(helper_.send({"GET", service_.url() + "/update", {}, ""}));
    EXPECT_EQ(service_.requests().back().accept_language, accept_language(language));
  }
}

// The desktop program's checks go through the helper beside it when there is one it can run;
// otherwise through its own client (no transport here).
TEST_F(ChildFetchTest, TheHelperIsTheOneBesideTheProgram) {
  service_.on("GET /update", [](const auto&) { return Reply{200, {}, "{}"}; });
  const auto program = folder_.path() / "lanjian";
  EXPECT_EQ(fetch_helper_beside(program, language_), nullptr);
  const auto helper = folder_.path() / kFetchHelper;
  std::filesystem::copy_file(LANJIAN_CLI_PATH, helper);
  ::chmod(helper.c_str(), 0644);
  EXPECT_EQ(fetch_helper_beside(program, language_), nullptr);
  ::chmod(helper.c_str(), 0755);
  const auto beside = fetch_helper_beside(program, language_);
  ASSERT_NE(beside, nullptr);
  const auto answer = beside->send({"GET", service_.url() + "/update", {}, ""});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
}

// A helper that cannot answer fails the request with a text that says why, and none is
// waited for past its time, whether it stops reading the request or answering.
TEST_F(ChildFetchTest, AHelperThatCannotAnswerFailsTheRequest) {
  struct Case {
    std::filesystem::path helper;
    const char* said;
    // Past the request's own limit: short only where the helper is meant to outlive it.
    std::chrono::milliseconds margin = ChildFetchTransport::kMargin;
  };
  const Case cases[] = {
      {folder_.path() / "missing", "the fetching helper: starting "},
      {script("silent", "exit 3"), "the fetching helper ended without an answer (status 3)"},
      {script("killed", "kill -9 $$"), "the fetching helper ended without an answer (status 137)"},
      {script("rambling", "cat >/dev/null; echo nonsense"),
       "the fetching helper's answer is malformed"},
      {script("stuck", "cat >/dev/null; exec sleep 30"),
       "the fetching helper gave no answer in time", 200ms},
      {script("deaf", "exec sleep 30"), "the fetching helper gave no answer in time", 200ms},
  };
  // More than a socket holds: a helper that never reads it must not hold the sender either.
  const std::string body(4 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helper);
    ChildFetchTransport helper(c.helper, language_, c.margin);
    const auto answer = helper.send({"POST", service_.url() + "/echo", {}, body, 100ms});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(said(answer.error()).starts_with(c.said)) << said(answer.error());
  }
}

}  // namespace
}  // namespace lanjian
