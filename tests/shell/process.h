#pragma once

// A child process with its standard streams on pipes, for tests that drive a real program
// as a user's script would: write lines, read lines as they come, close the input, wait.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lanjian::testing_support {

class Process {
 public:
  struct Finished {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
  };

  // Starts `program` with `args`; `environment` entries (NAME=VALUE) replace or join the
  // test's own environment.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& environment = {}) {
    // A child that exits early must fail the test, not kill it on the next write.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
      throw std::runtime_error(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    const auto variables = merged_environment(environment);
    auto argv = pointers(words);
    auto envp = pointers(variables);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    if (spawned != 0) throw std::runtime_error(std::strerror(spawned));
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ~Process() {
    close_input();
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (errors_ >= 0) ::close(errors_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status (as `finish` gives it) once `running` has seen the exit. For a child
  // whose output stays open after it ends (a program it started holds the pipes).
  [[nodiscard]] std::optional<int> exit_status() const {
    if (!reaped_) return std::nullopt;
    return WIFEXITED(exit_status_) ? WEXITSTATUS(exit_status_) : 128 + WTERMSIG(exit_status_);
  }

  // Whether the child has not exited yet (an exit seen here is kept for `finish`).
  [[nodiscard]] bool running() {
    if (reaped_) return false;
    if (::waitpid(pid_, &exit_status_, WNOHANG) == 0) return true;
    reaped_ = true;
    return false;
  }

  // A child that ended before reading all its input (a fault injected at its start, say) has
  // nothing more to be told: what it did shows in its answers and its exit status.
  void write(std::string_view text) {
    while (!text.empty() && input_ >= 0) {
      const ssize_t written = ::write(input_, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE) return close_input();
        throw std::runtime_error(std::string("writing to the child: ") + std::strerror(errno));
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void write_line(std::string_view line) { write(std::string(line) + "\n"); }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next line of standard output; nothing when the output ends or stays silent for
  // `timeout`, so a missing answer fails the test instead of hanging it.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kPatience) {
    while (true) {
      if (const auto end = pending_out_.find('\n'); end != std::string::npos) {
        std::string line = pending_out_.substr(0, end);
        pending_out_.erase(0, end + 1);
        return line;
      }
      if (output_ < 0) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
      if (polled == 0) return std::nullopt;
      if (polled < 0 && errno == EINTR) continue;
      if (!read_some(output_, pending_out_)) {
        ::close(output_);
        output_ = -1;
      }
    }
  }

  // Closes the input, reads both outputs to their end and waits for the exit.
  Finished finish() {
    close_input();
    Finished finished{-1, std::move(pending_out_), {}};
    pending_out_.clear();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (output_ >= 0 || errors_ >= 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the child did not finish in time");
      }
      pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
      drain(fds[0], output_, finished.out);
      drain(fds[1], errors_, finished.err);
    }
    if (!reaped_) ::waitpid(pid_, &exit_status_, 0);
    reaped_ = true;
    const int status = exit_status_;
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
  }

 private:
  static constexpr std::chrono::milliseconds kPatience{20000};

  static std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable(*entry);
      const auto name = variable.substr(0, variable.find('=') + 1);
      bool replaced = false;
      for (const auto& own : extra) replaced = replaced || own.starts_with(name);
      if (!replaced) variables.emplace_back(variable);
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
  }

  static std::vector<char*> pointers(const std::vector<std::string>& words) {
    std::vector<char*> result;
    for (const auto& word : words) result.push_back(const_cast<char*>(word.c_str()));
    result.push_back(nullptr);
    return result;
  }

  // Appends what `fd` has; false at its end.
  static bool read_some(int fd, std::string& into) {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
  }

  static void drain(const pollfd& ready, int& fd, std::string& into) {
    if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (!read_some(fd, into)) {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = 0;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_out_;
};

}  // namespace lanjian::testing_support
