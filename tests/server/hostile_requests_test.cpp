// The service bare on the open internet: requests built to exhaust its memory or its threads
// are refused early and cheaply, and everyone else is still served.

#include <zlib.h>

#include <functional>
#include <thread>
#include <vector>

#include "server/raw_connection.h"
#include "server/running_server.h"
#include "server/storage_fixture.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

using namespace std::chrono_literals;

// One mebibyte: 1 << 20 = 1048576 bytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;
// The server's own size with every hostile request of the table behind it; before the limits
// one compressed megabyte alone took it past 1 GiB.
constexpr long kPeakMemoryMiB = 160;

// Compresses size spaces at best compression; windowBits 15 + 16 selects the gzip wrapper, and a
// run of one byte shrinks to a tiny body that would inflate back to size bytes.
std::string gzip_of_spaces(std::size_t size) {
  const std::string spaces(size, ' ');
  // compressBound plus 32 bytes leaves room for the gzip header and trailer, so the single
  // Z_FINISH call below can finish the stream.
  uLongf length = compressBound(static_cast<uLong>(size)) + 32;
  std::string out(length, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(spaces.data()));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(length);
  deflate(&stream, Z_FINISH);
  // total_out trims the buffer to the bytes deflate actually produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// headers must end each of its lines with CRLF; the blank line closing the head is added here and
// the body is sent separately.
std::string post_head(const std::string& path, const std::string& headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
}

// Sends `piece` again and again, up to `most` bytes, until the server answers; what it sent.
std::size_t flood(RawConnection& connection, const std::string& piece, std::size_t most) {
  // The loop stops at whichever comes first: most bytes sent, an answer already waiting (polled
  // without waiting), or a send that fails once the server has closed.
  std::size_t sent = 0;
  while (sent < most && !connection.answered_within(0ms) && connection.send(piece)) {
    sent += piece.size();
  }
  return sent;
}

struct Hostile {
  const char* name;
  // Sends the attack and returns the statuses of the answers it got, in order.
  std::function<std::vector<int>(RawConnection&)> attack;
  std::vector<int> expected;
};

// Reads up to count answers and stops at the first status() that yields none, so a shorter vector
// means fewer answers came.
std::vector<int> statuses(RawConnection& connection, int count) {
  std::vector<int> seen;
  for (int k = 0; k < count; ++k) {
    const auto status = connection.status();
    if (!status) break;
    seen.push_back(*status);
  }
  return seen;
}

const Hostile kHostile[] = {
    {"a gzip bomb is refused unread",
     [](RawConnection& c) {
       const std::string bomb = gzip_of_spaces(64 * kMiB);
       c.send(post_head("/api/prompts/sync",
                        "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                        "Content-Length: " +
                            std::to_string(bomb.size()) + "\r\n"));
       // The whole compressed body is sent, and 415 shows that gzip content is refused rather than
       // inflated.
       c.send(bomb);
       return statuses(c, 1);
     },
     {415}},
    {"a chunked body is cut at the limit",
     [](RawConnection& c) {
       c.send(post_head("/api/prompts/sync", "Transfer-Encoding: chunked\r\n"));
       // A chunk's size line is hex, so "10000" announces 0x10000 = 65536 bytes; up to 200 MiB is
       // offered, and the server must answer before 16 MiB has gone.
       const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
       const std::size_t sent = flood(c, chunk, 200 * kMiB);
       EXPECT_LT(sent, 16 * kMiB) << "the server read on past its limit";
       return statuses(c, 1);
     },
     {413}},
    {"a length over the limit is refused before the body",
     [](RawConnection& c) {
       // 209715200 = 200 × 1048576 bytes declared and no body sent, so the 413 has to come from
       // the head alone.
       c.send(post_head("/api/prompts/sync", "Content-Length: 209715200\r\n"));
       return statuses(c, 1);
     },
     {413}},
    {"a flood of header lines ends at the limit",
     [](RawConnection& c) {
       c.send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n");
       // Each line holds 8 KiB of value and the head never ends, so only a limit on header size
       // can stop the reading.
       const std::size_t sent =
           flood(c, "X-Fill: " + std::string(8 * 1024, 'h') + "\r\n", 800 * kMiB);
       EXPECT_LT(sent, 16 * kMiB) << "the server read on past its limit";
       return statuses(c, 1);
     },
     {431}},
    {"too many small headers",
     [](RawConnection& c) {
       std::string headers;
       // 150 lines of a few bytes each keep the head small, so it is the number of headers that
       // gets refused.
       for (int k = 0; k < 150; ++k) headers += "X-" + std::to_string(k) + ": v\r\n";
       c.send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
       return statuses(c, 1);
     },
     {431}},
    {"pipelined requests are answered each, in order",
     [](RawConnection& c) {
       // Four requests in one write: /download without its slash gets 308, the unknown path 404,
       // the stylesheet 200, and the POST with its 2-byte body 401 for want of a session.
       c.send(
           "GET /download HTTP/1.1\r\nHost: localhost\r\n\r\n"
           "GET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n"
           "GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
           "POST /api/prompts/sync HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
       return statuses(c, 4);
     },
     {308, 404, 200, 401}},
    {"a Range that does not read is ignored outside downloads",
     [](RawConnection& c) {
       // Unreadable Range values on paths outside downloads are ignored, so neither request gets
       // 416 or 400.
       c.send(
           "GET /style.css HTTP/1.1\r\nHost: localhost\r\nRange: bytes=zz\r\n\r\n"
           "GET /api/prompts/sync HTTP/1.1\r\nHost: localhost\r\nRange: x\r\n\r\n");
       return statuses(c, 2);
     },
     {200, 401}},
    {"a body said to be in no encoding is read",
     [](RawConnection& c) {
       c.send(
           post_head("/api/prompts/sync", "Content-Encoding: identity\r\nContent-Length: 2\r\n") +
           "{}");
       return statuses(c, 1);
     },
     {401}},
    {"a client that waits for 100 Continue gets it",
     [](RawConnection& c) {
       c.send(post_head("/api/prompts/sync", "Expect: 100-continue\r\nContent-Length: 2\r\n"));
       // The interim 100 is read before the body is sent, then the final answer after it.
       std::vector<int> seen = statuses(c, 1);
       c.send("{}");
       for (const int status : statuses(c, 1)) seen.push_back(status);
       return seen;
     },
     {100, 401}},
    {"a request line that is not HTTP",
     [](RawConnection& c) {
       // Binary bytes that do not form an HTTP request line; the server answers 400 instead of
       // waiting for more.
       c.send("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n");
       return statuses(c, 1);
     },
     {400}},
    {"a request that drips in past its deadline",
     [](RawConnection& c) {
       // 32 bytes at 150 ms apiece would take 4.8 s, past the 3-second request deadline set in
       // SetUp; the loop stops as soon as an answer is waiting.
       for (const char byte : std::string("GET /style.css HTTP/1.1\r\nHost: l")) {
         if (c.answered_within(0ms) || !c.send(std::string_view(&byte, 1))) break;
         std::this_thread::sleep_for(150ms);
       }
       return statuses(c, 1);
     },
     {408}},
};

class HostileRequests : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    // A 3-second request deadline, so the dripping request runs out of time within the test.
    std::vector<std::string> options = {"--request-seconds", "3"};
    if (GetParam() == StorageKind::postgresql) {
      // The PostgreSQL run needs the connection that test_postgres() returns; without one the test
      // is skipped.
      if (!test_postgres()) GTEST_SKIP() << "runs inside tests/server/with-postgres";
      empty_postgres();  // the server's account is added afresh
      options.insert(options.end(), {"--database", *test_postgres()});
    }
    // The server can only start once the options are known, so it is built here into an optional.
    server_.emplace(dir_.path(), options);
  }

  TempDir dir_;
  std::optional<RunningServer> server_;
};
LANJIAN_ON_BOTH_STORAGES(HostileRequests);

TEST_P(HostileRequests, AreRefusedEarlyWithinBoundedMemory) {
  // Each attack gets its own connection, so one the server has closed cannot spoil the next.
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.connected());
    EXPECT_EQ(hostile.attack(connection), hostile.expected);
  }
  const auto served = server_->client().Get("/style.css");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // After the whole table a normal request is still served, and the server's peak memory stays
  // below kPeakMemoryMiB.
  EXPECT_LT(peak_memory_mib(server_->pid()), kPeakMemoryMiB);
}

TEST_P(HostileRequests, SlowClientsHoldNoThreadAndOneAddressHoldsFewConnections) {
  // 200 connections that began a request and stall, from ten addresses (20 each, under the
  // per-address cap).
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int k = 0; k < 200; ++k) {
    const std::string from = "127.0.0." + std::to_string(2 + k % 10);
    slow.push_back(std::make_unique<RawConnection>(server_->port(), from.c_str()));
    ASSERT_TRUE(slow.back()->send("POST /api/prompts/sync HTTP/1.1\r\nHost: l"));
  }
  RawConnection normal(server_->port());
  ASSERT_TRUE(normal.send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(normal.status(1s), 200) << "a normal client waited behind the slow ones";
  for (const auto& connection : slow) {
    // All 200 must still be open and unanswered: they are well inside the 3-second deadline, so a
    // slow connection is not dropped early.
    EXPECT_FALSE(connection->answered_within(0ms)) << "a slow connection was let go early";
  }

  // One address may hold 32 connections; the next is closed unread, others are served.
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int k = 0; k < 32; ++k) {
    // 32 connections from one address fill its cap; the 33rd is closed, the first stays open, and
    // a different address is still served.
    crowd.push_back(std::make_unique<RawConnection>(server_->port(), "127.0.0.99"));
  }
  RawConnection one_more(server_->port(), "127.0.0.99");
  EXPECT_TRUE(one_more.closed_within(2s));
  EXPECT_FALSE(crowd.front()->closed_within(0ms));
  RawConnection other(server_->port(), "127.0.0.100");
  ASSERT_TRUE(other.send("GET /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(other.status(1s), 200);
}

}  // namespace
}  // namespace lanjian::testing
