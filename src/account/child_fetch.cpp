/*
 * Runs one HTTP request in a separate helper process. send spawns the helper with a socket as its
 * standard input and a pipe as its standard output, writes the encoded request, reads until the
 * helper closes its output, then reaps it. One deadline, the request's limit plus a margin, bounds
 * both the write and the read, and past it the helper is killed. The answer is decoded into a
 * response or the failure the helper reports.
 */
#include "account/child_fetch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "account/fetch_exchange.h"
#include "base/descriptor.h"

// The current environment, passed unchanged to the spawned helper.
extern char** environ;

namespace lanjian {
namespace {

using Clock = std::chrono::steady_clock;

Failure helper_failure(std::string_view what) {
  return fail_text("the fetching helper " + std::string(what));
}

Failure helper_system_failure(std::string_view step, int error) {
  return fail_system(ErrorCode::text, error,
                     "the fetching helper: " + std::string(step) + " failed");
}

// Writes all of `text` to the socket before `deadline`; a helper that is gone reads nothing
// and raises no SIGPIPE here.
Result<void> send_all(int socket, std::string_view text, Clock::time_point deadline) {
  // The remaining time is rounded up to microseconds and split for timeval: 2.5 s left gives {2,
  // 500000}. With SO_SNDTIMEO set, a send blocked past that time fails instead of waiting.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  const timeval limit{seconds.count(), (left - seconds).count()};
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return helper_system_failure("writing the request", errno);
  }
  while (!text.empty()) {
    const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return helper_system_failure("writing the request", errno);
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Reads `descriptor` to its end, or fails once `deadline` has passed.
Result<std::string> read_until(int descriptor, Clock::time_point deadline) {
  std::string read;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Because of the rounding up, a remainder under a millisecond still gets a 1 ms wait rather
    // than an early timeout.
    if (left.count() <= 0) return helper_failure("gave no answer in time");
    pollfd waiting{descriptor, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return helper_system_failure("waiting for the answer", errno);
    // A poll that timed out loops back, so the deadline check above ends the read.
    if (ready == 0) continue;
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return helper_system_failure("reading the answer", errno);
    // End of file means every copy of the write end is closed, which happens once the helper
    // exits.
    if (got == 0) return read;
    read.append(buffer, static_cast<std::size_t>(got));
  }
}

// The helper's exit status (128 + the signal for one killed).
int reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A helper killed by SIGKILL (9) reports 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildFetchTransport::ChildFetchTransport(std::filesystem::path helper,
                                         const std::atomic<Language>& language,
                                         std::chrono::milliseconds margin)
    : helper_(std::move(helper)), language_(language), margin_(margin) {}

Result<HttpResponse> ChildFetchTransport::send(const HttpRequest& request) {
  // A request without a positive limit of its own uses the client's total limit.
  const auto limit = request.time_limit.count() > 0 ? request.time_limit : HttpClient::kTotalLimit;
  const auto deadline = Clock::now() + limit + margin_;
  int input[2];
  // Close-on-exec keeps these ends out of the helper, whose only copies are the ones dup2 places
  // on its standard input and output.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    return helper_system_failure("socketpair", errno);
  }
  Descriptor request_end(input[0]);
  Descriptor helper_input(input[1]);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return helper_system_failure("pipe", errno);
  Descriptor answer_end(output[0]);
  Descriptor helper_output(output[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, helper_input.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, helper_output.get(), STDOUT_FILENO);
  const std::string program = helper_.string();
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("fetch"), nullptr};
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, so that number is what the
  // failure carries.
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The helper's copies alone keep its ends open: its answer ends when it does.
  ::close(helper_input.release());
  ::close(helper_output.release());
  if (spawned != 0) return helper_system_failure("starting " + program, spawned);

  // A helper that ends before reading the whole request is known by how it ended, so its
  // answer is read whatever the sending met.
  const Result<void> sent =
      send_all(request_end.get(), encode_fetch_request({.request = request, .language = language_}),
               deadline);
  ::close(request_end.release());
  Result<std::string> answer = read_until(answer_end.get(), deadline);
  // After a failed or timed-out read the helper may still be running, so it is killed first. reap
  // follows in every case, so the child is always waited for.
  if (!answer) ::kill(child, SIGKILL);
  const int status = reap(child);
  if (!answer) return answer.error();
  // An empty answer is reported with the exit status ahead of any send failure. A non-empty answer
  // gives way to a send failure, so only a request sent in full has its answer decoded.
  if (answer->empty()) {
    return helper_failure("ended without an answer (status " + std::to_string(status) + ")");
  }
  if (!sent) return sent.error();
  return decode_fetch_outcome(*answer);
}

std::unique_ptr<ChildFetchTransport> fetch_helper_beside(const std::filesystem::path& program,
                                                         const std::atomic<Language>& language) {
  auto helper = program.parent_path() / kFetchHelper;
  // Only a file this process may execute counts; otherwise the caller gets null.
  if (::access(helper.c_str(), X_OK) != 0) return nullptr;
  return std::make_unique<ChildFetchTransport>(std::move(helper), language);
}

}  // namespace lanjian
