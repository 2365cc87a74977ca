/*
 * Serves one accepted TCP connection as a chain of asynchronous steps. It waits for a first byte,
 * reads and checks the header, may send 100 Continue, reads the body, and runs the route on a
 * worker. The answer is then written back on the socket's executor, after which the connection
 * loops for the next request or lingers and closes. Each pending handler holds the Connection
 * through shared_from_this, so it lives exactly as long as some step is outstanding. One
 * steady_timer guards whichever step is under way: when it fires it sets timed_out_ and cancels
 * the socket, and the failed step then chooses between a 408 and a silent close.
 */
#include "server/http_connection.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <iostream>
#include <optional>

#include "base/error_words.h"
#include "server/answer_encoding.h"
#include "server/http_reply.h"
#include "server/http_request_reader.h"

namespace lanjian::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// This is the size of each read between requests and of the drain buffer, and it also sets the
// headroom above the header limit in the parse buffer.
constexpr std::size_t kReadSize = std::size_t{16} * 1024;
// What a refused client may still be sending is read and dropped for a moment, so that the
// refusal reaches it rather than a reset.
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
// This is written raw, outside the serializer, before the body of a request that asked for it.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Only used to decide on a Content-Length: 1xx, 204 and 304 answers get none.
bool has_body(int status) {
  return status >= 200 && status != 204 && status != 304;
}

// The route's answer, or 500 when it threw (the reason goes to the operator's log).
HttpResponse answer(const HttpRouter& router, HttpRequest& request) {
  // encode_for runs only on an answer the route returned; the 500 built for a thrown exception
  // skips it.
  try {
    HttpResponse response = router.handle(request);
    encode_for(request, response);
    return response;
  } catch (const std::exception& error) {
    std::cerr << "lanjian-server: " << request.method << ' ' << request.path << ": " << error.what()
              << std::endl;
    return refusal(request, 500);
  }
}

// The stream's next piece; a piece that threw cuts the answer short like one that failed.
Result<std::string> next_piece_of(BodySource& source) {
  // A thrown piece becomes an error result, which write_piece logs before ending the connection,
  // just as it does for a piece that failed.
  try {
    return source.next();
  } catch (const std::exception& error) {
    return fail_text(error.what());
  }
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A flat_buffer built with a size treats it as its maximum. A header larger than header_bytes
  // plus one read fails with buffer_overflow, which parse_error_status answers with 431.
  Connection(tcp::socket socket, std::string address, ConnectionContext& context)
      : socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        buffer_(context.limits.header_bytes + kReadSize),
        address_(std::move(address)),
        context_(context) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // release decrements without checking, so each Connection must have been admitted for address_
  // before it is made.
  ~Connection() { context_.count.release(address_); }

  // Between requests: the next one may already be in the buffer (pipelined), else its first
  // byte is awaited for the idle limit.
  void wait_for_request() {
    // Bytes left over from the previous read, such as a pipelined request, are parsed at once
    // without an idle wait.
    if (buffer_.size() > 0) return read_header();
    // If the idle limit expires, the read is cancelled and fails, and the connection ends without
    // a 408 because no request had begun.
    arm(context_.limits.idle);
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](error_code error, std::size_t read) {
                              if (error) return self->end();
                              self->buffer_.commit(read);
                              self->read_header();
                            });
  }

 private:
  // From here the whole request must arrive within the request limit.
  void read_header() {
    // A fresh parser is made for each request, since a Beast parser reads only one message.
    parser_.emplace();
    limit_parser(*parser_, context_.limits);
    // One limit covers the header and the body together; the timer is not armed again until the
    // answer is written.
    arm(context_.limits.request);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(error_code error) {
    if (error) return refuse_or_end(error);
    // This check runs before any body is read, so an oversized or encoded request is refused
    // unread.
    if (const int status = header_refusal(*parser_, context_.limits)) return refuse(status);
    // A request without a body, such as a GET with no Content-Length, is already complete here.
    if (parser_->is_done()) return dispatch();
    // The 100 Continue is sent only after the header passed its checks, so a client waiting for it
    // gets a refusal instead when the header fails.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code written, std::size_t) {
                          if (written) return self->end();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code error, std::size_t) {
                       if (error) return self->refuse_or_end(error);
                       self->dispatch();
                     });
  }

  // timed_out_ tells a timer's cancellation apart from other failures. A timeout with some bytes
  // read gets 408 and one with none closes quietly. Any other error gets its parse status, or ends
  // the connection when that status is 0.
  void refuse_or_end(error_code error) {
    if (timed_out_) {
      // Nothing of a request yet: an idle connection simply ends.
      if (!parser_->got_some()) return end();
      return refuse(408);
    }
    if (const int status = parse_error_status(error)) return refuse(status);
    end();
  }

  // The route runs on a worker; its answer is written back on this connection's thread.
  void dispatch() {
    // These are read before to_request, in the capture below, moves the message out of the parser.
    keep_alive_ = parser_->get().keep_alive();
    head_ = parser_->get().method() == http::verb::head;
    // The route's running time is not bounded; the timer is armed again only when writing starts.
    deadline_.cancel();
    asio::post(context_.workers, [self = shared_from_this(),
                                  request = to_request(*parser_, address_)]() mutable {
      HttpResponse response = answer(self->context_.router, request);
      // The response is posted back, so the socket and the members are touched from the socket's
      // executor and not from the worker.
      asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
        self->respond(std::move(response));
      });
    });
  }

  // A refusal always closes the connection afterwards. head_ is cleared so that even a HEAD
  // receives the refusal's body.
  void refuse(int status) {
    keep_alive_ = false;
    head_ = false;
    HttpResponse response = refusal(refused_request(*parser_), status);
    respond(std::move(response));
  }

  void respond(HttpResponse response) {
    // The answer is kept as a member because the buffer_body below points into answer_.body (or
    // into piece_), and those bytes must outlive the asynchronous write.
    answer_ = std::move(response);
    message_ = {};
    message_.version(11);
    message_.result(static_cast<unsigned>(answer_.status));
    for (const auto& [name, value] : answer_.headers) message_.insert(name, value);
    message_.keep_alive(keep_alive_);
    auto& body = message_.body();
    // A stream with a known length is sent with Content-Length; otherwise it is sent chunked,
    // piece by piece.
    if (answer_.stream) {
      if (answer_.stream_length) {
        message_.content_length(*answer_.stream_length);
      } else {
        message_.chunked(true);
      }
      serializer_.emplace(message_);
      // For a HEAD only the header is written, and the stream is never read.
      if (head_) return write_header();
      return next_piece();
    }
    if (has_body(answer_.status)) message_.content_length(answer_.body.size());
    if (head_) {
      serializer_.emplace(message_);
      return write_header();
    }
    body.data = answer_.body.empty() ? nullptr : answer_.body.data();
    body.size = answer_.body.size();
    body.more = false;
    // The serializer is built after the body is set, so the single write sends the header and the
    // whole body.
    serializer_.emplace(message_);
    write([self = shared_from_this()](error_code error) { self->on_answered(error); });
  }

  // A streamed answer: each piece is made on a worker once the last one was taken, so a
  // client that reads slowly holds no thread and makes nothing pile up.
  void next_piece() {
    // Only one piece is in flight at a time: the next is asked for only after the previous one was
    // written.
    asio::post(context_.workers, [self = shared_from_this()] {
      auto piece = next_piece_of(*self->answer_.stream);
      asio::post(self->socket_.get_executor(), [self, piece = std::move(piece)]() mutable {
        self->write_piece(std::move(piece));
      });
    });
  }

  // Once the header has gone out the status can no longer change, so a failed piece just ends the
  // connection and the client sees a truncated body.
  void write_piece(Result<std::string> piece) {
    if (!piece) {
      std::cerr << "lanjian-server: an answer was cut short: " << describe(piece.error())
                << std::endl;
      return end();
    }
    piece_ = std::move(*piece);
    auto& body = message_.body();
    body.data = piece_.empty() ? nullptr : piece_.data();
    body.size = piece_.size();
    // An empty piece is taken as the end of the stream, and the final write then completes the
    // message, including the closing chunk when it is chunked.
    body.more = !piece_.empty();
    if (!body.more) {
      return write([self = shared_from_this()](error_code error) { self->on_answered(error); });
    }
    write([self = shared_from_this()](error_code error) {
      // With more set, Beast's write stops with need_buffer once the piece has been consumed; that
      // is its request for the next buffer, not a failure.
      if (error == http::error::need_buffer) error = {};
      if (error) return self->end();
      self->next_piece();
    });
  }

  void write_header() {
    arm(context_.limits.write);
    http::async_write_header(
        socket_, *serializer_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_answered(error); });
  }

  template <typename Done>
  void write(Done done) {
    // Each write arms the limit again, so a streamed answer gets the write limit for each piece
    // rather than in total.
    arm(context_.limits.write);
    http::async_write(socket_, *serializer_,
                      [done = std::move(done)](error_code error, std::size_t) { done(error); });
  }

  void on_answered(error_code error) {
    if (error) return end();
    // The serializer refers to message_, whose body points into answer_, so it is dropped before
    // the answer it reads from.
    serializer_.reset();
    answer_ = {};
    piece_.clear();
    // Every refusal and every answer without keep-alive ends here.
    if (!keep_alive_) return linger();
    wait_for_request();
  }

  // Says no more, then reads and drops what the client still sends, for a moment.
  void linger() {
    error_code ignored;
    // Half-closing sends the client the end of the response while its remaining bytes are still
    // read.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    // Draining stops at whichever comes first, kDrainTime or kDrainBytes.
    arm(kDrainTime);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](error_code error, std::size_t read) {
                              self->drained_ += read;
                              // At 16 KiB per read, the 1 MiB cap is reached after at most 64
                              // reads.
                              if (error || self->drained_ >= kDrainBytes) return self->end();
                              self->drain();
                            });
  }

  // Shutdown and close errors are ignored. Pending operations then complete with errors and drop
  // their shared pointers, which destroys the Connection and releases its count.
  void end() {
    deadline_.cancel();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // What is under way on the socket must end within `limit`: then it is cancelled, and the
  // connection, not the socket, decides what to say (a request cut off gets 408).
  template <typename Duration>
  void arm(Duration limit) {
    // The flag is cleared on each arming, so an earlier expiry cannot make a later failure look
    // like a timeout.
    timed_out_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](error_code error) {
      // A wait cancelled by the next expires_after or by end reports an error and does nothing.
      if (error) return;
      self->timed_out_ = true;
      error_code ignored;
      // Cancelling makes the pending socket operation fail, and its handler then consults
      // timed_out_.
      self->socket_.cancel(ignored);
    });
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  std::string address_;
  ConnectionContext& context_;
  std::optional<RequestParser> parser_;
  bool keep_alive_ = true;
  bool head_ = false;
  HttpResponse answer_;
  http::response<http::buffer_body> message_;
  std::optional<http::response_serializer<http::buffer_body>> serializer_;
  std::string piece_;
  // Bytes read while lingering are stored here and thrown away.
  std::array<char, kReadSize> drain_{};
  std::size_t drained_ = 0;
};

}  // namespace

// The total is checked first, and a refusal on the total does not touch the map. A per-address
// limit of 0 means no per-address limit.
bool ConnectionCount::admit(const std::string& address, const HttpLimits& limits) {
  const MutexLock lock(mutex_);
  if (total_ >= limits.connections) return false;
  auto& from_address = per_address_[address];
  if (limits.connections_per_address != 0 && from_address >= limits.connections_per_address) {
    if (from_address == 0) per_address_.erase(address);
    return false;
  }
  ++from_address;
  ++total_;
  return true;
}

// An address's entry is removed when its count reaches zero, so the map holds only addresses that
// still have open connections.
void ConnectionCount::release(const std::string& address) {
  const MutexLock lock(mutex_);
  --total_;
  const auto found = per_address_.find(address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

void serve_connection(tcp::socket socket, std::string address, ConnectionContext& context) {
  // The first asynchronous operation started here takes a shared pointer to the Connection, and
  // that is what keeps it alive after this returns.
  std::make_shared<Connection>(std::move(socket), std::move(address), context)->wait_for_request();
}

}  // namespace lanjian::server
