/*
 * Tests HttpClient against a cpp-httplib server on a free loopback port, run on its own thread.
 * The tests cover redirects returned unfollowed, lowercased header names with repeats kept, empty
 * and binary bodies, gzip decoding, time limits and refused connections reported with curl's text,
 * the Accept-Language sent on each request, and several threads sharing one client. Tests look at
 * what arrived through last_request() and target_hits().
 */
#include "account/http_client.h"
#include "failure_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanjian {
namespace {

using namespace std::chrono_literals;

// Names are compared exactly, so callers pass the lowercase names the client produces.
std::vector<std::string> header_values(const HttpResponse& response, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : response.headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

// A large, repetitive answer, as a pulled library is.
std::string library_body() {
  // 2000 entries make a body worth compressing; it is built the same way on every call, so the
  // test can compare against a fresh copy.
  std::string body = "[";
  for (int i = 0; i < 2000; ++i)
    body += std::string(i ? "," : "") + R"({"title":"岚笺","n":)" + std::to_string(i) + "}";
  return body + "]";
}

// A small service on 127.0.0.1 at a free port, answering the routes the tests call.
class FakeServer {
 public:
  FakeServer() {
    // One request per connection, so stopping never waits for an idle connection.
    server_.set_keep_alive_max_count(1);
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      // The 302 carries its own body so the test can see that this body, not the target's, comes
      // back.
      res.set_redirect("/target", 302);
      res.set_content("moved", "text/plain");
    });
    server_.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      // Counted atomically because handlers run on the server's threads while the test reads the
      // count.
      ++target_hits_;
      res.set_content("target", "text/plain");
    });
    server_.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Mixed-Case", "Some Value");
      res.set_header("Set-Cookie", "a=1; Path=/");
      res.set_header("Set-Cookie", "b=2; HttpOnly");
      res.set_content("{}", "application/json");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Waits up to 2s, or less once the destructor sets release_, so stopping the server is not
      // held up by a request the client has given up on.
      released_.wait_for(lock, 2s, [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    server_.Get("/empty",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // Handlers run on server threads, so the request is copied under the mutex that
        // last_request() also takes.
        last_ = req;
      }
      res.status = 201;
      res.set_content("got " + std::to_string(req.body.size()), "text/plain");
    });
    server_.Get("/library", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        last_ = req;
      }
      res.set_content(library_body(), "application/json");
    });
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        last_ = req;
      }
      res.set_content(req.path, "text/plain");
    });
    // Binding to any port picks a free one; the loop below waits for listening so the first
    // request is not refused.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  ~FakeServer() {
    {
      // release_ is set before stop() so a waiting /slow handler ends at once.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] int target_hits() const { return target_hits_; }
  [[nodiscard]] httplib::Request last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> target_hits_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  httplib::Request last_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Each test gets a fresh client with the default time limit.
  void SetUp() override { client_ = HttpClient::create(); }

  Result<HttpResponse> get(std::string_view path) {
    return client_->send(HttpRequest{"GET", server_.url(path), {}, ""});
  }

  FakeServer server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, RedirectIsReturnedUnchanged) {
  const auto response = get("/redirect");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(header_values(*response, "location"), std::vector<std::string>{"/target"});
  EXPECT_EQ(response->body, "moved");
  // No hit on /target proves the client did not follow the Location header.
  EXPECT_EQ(server_.target_hits(), 0);
}

TEST_F(HttpClientTest, HeaderNamesAreLowerCaseAndRepeatedOnesAllKept) {
  const auto response = get("/headers");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header_values(*response, "x-mixed-case"), std::vector<std::string>{"Some Value"});
  EXPECT_EQ(header_values(*response, "set-cookie"),
            (std::vector<std::string>{"a=1; Path=/", "b=2; HttpOnly"}));
  EXPECT_EQ(header_values(*response, "content-type"), std::vector<std::string>{"application/json"});
  for (const auto& [name, value] : response->headers) {
    SCOPED_TRACE(name);
    // Every header name, including ones the server adds itself, must be lowercase.
    for (const char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  }
  EXPECT_EQ(response->body, "{}");
}

TEST_F(HttpClientTest, EmptyAnswerHasStatusAndNoBody) {
  const auto response = get("/empty");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 204);
  EXPECT_EQ(response->body, "");
}

TEST_F(HttpClientTest, PostBodyAndRequestHeadersArrive) {
  // The NUL and non-ASCII bytes check that the body is sent by its size, not as a C string; /echo
  // answers "got N" with the byte count.
  std::string body = R"({"prompt":"岚笺","nul":")";
  body.push_back('\0');
  body += "\"}";
  const auto response = client_->send(
      HttpRequest{"POST",
                  server_.url("/echo"),
                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer token-1"}},
                  body});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "got " + std::to_string(body.size()));
  const httplib::Request seen = server_.last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer token-1");
}

// Large enough for curl to ask the server to continue first.
TEST_F(HttpClientTest, LargePostBodyArrivesWhole) {
  std::string body(2 * 1024 * 1024, 'x');
  // With the size already equal, a differing last byte shows the tail really is the end of the
  // sent body.
  body.back() = 'y';
  const auto response = client_->send(HttpRequest{
      "POST", server_.url("/echo"), {{"Content-Type", "application/octet-stream"}}, body});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  const std::string seen = server_.last_request().body;
  EXPECT_EQ(seen.size(), body.size());
  EXPECT_TRUE(seen == body);
}

TEST_F(HttpClientTest, AnswersAreCompressedOnTheWireAndArriveDecoded) {
  const auto response = get("/library");
  ASSERT_TRUE(response) << response.error();
  // The client asks for gzip, and a content-encoding header shows the server compressed; the body
  // still equals the uncompressed text.
  EXPECT_NE(server_.last_request().get_header_value("Accept-Encoding").find("gzip"),
            std::string::npos);
  EXPECT_EQ(header_values(*response, "content-encoding").size(), 1u);
  EXPECT_EQ(response->body, library_body());
}

TEST_F(HttpClientTest, GetCarriesItsHeadersAndQuery) {
  const auto response = client_->send(
      HttpRequest{"GET", server_.url("/echo?state=a%20b"), {{"Authorization", "Bearer t"}}, ""});
  ASSERT_TRUE(response) << response.error();
  const httplib::Request seen = server_.last_request();
  EXPECT_EQ(seen.method, "GET");
  // The server decodes %20, so "a b" shows the query reached it as written.
  EXPECT_EQ(seen.get_param_value("state"), "a b");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer t");
}

TEST_F(HttpClientTest, TotalLimitEndsASlowRequestWithCurlsText) {
  // A 300ms total limit against a handler that holds for up to 2s, so the limit ends the request.
  const auto response =
      HttpClient::create(300ms)->send(HttpRequest{"GET", server_.url("/slow"), {}, ""});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, ErrorCode::network_timeout);
  EXPECT_EQ(response.error().detail, "Timeout was reached") << "curl's own text, for the log";
}

// A port that was free a moment ago: bound, never listened on, closed.
int closed_port() {
  // Binding to port 0 lets the system pick a port, getsockname reads it, and closing frees it; 0
  // is returned if bind or getsockname fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

TEST_F(HttpClientTest, UnreachableServerFailsWithCurlsText) {
  const int port = closed_port();
  ASSERT_NE(port, 0);
  // The 5s limit is far longer than a refusal takes, so the failure is unreachable rather than a
  // timeout.
  const auto response = HttpClient::create(5s)->send(
      HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, ErrorCode::network_unreachable);
  EXPECT_EQ(response.error().detail, "Couldn't connect to server");
}

// The service answers in the language of the interface: every request asks for it, and a
// change of the setting holds from the next request on.
TEST_F(HttpClientTest, EveryRequestAsksForTheInterfacesLanguage) {
  const auto asked = [&](const HttpRequest& request) {
    EXPECT_TRUE(client_->send(request));
    // Sends the request and reads the language back from the Accept-Language the server saw.
    return preferred_language(server_.last_request().get_header_value("Accept-Language"));
  };
  const HttpRequest get{"GET", server_.url("/echo"), {}, ""};
  const HttpRequest post{"POST", server_.url("/echo"), {{"Content-Type", "text/plain"}}, "x"};
  EXPECT_EQ(asked(get), Language::zh) << "Chinese before the settings are read";
  client_->set_language(Language::en);
  EXPECT_EQ(asked(get), Language::en);
  EXPECT_EQ(asked(post), Language::en);
  client_->set_language(Language::zh);
  EXPECT_EQ(asked(post), Language::zh);
  // The exact header text sent for Chinese.
  EXPECT_EQ(server_.last_request().get_header_value("Accept-Language"),
            "zh-CN, zh;q=0.9, en;q=0.5");
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  // Four threads each send five requests on the one client; all 20 must succeed with the expected
  // status and body.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto response = get("/headers");
        if (response && response->status == 200 && response->body == "{}") ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 20);
}

}  // namespace
}  // namespace lanjian
