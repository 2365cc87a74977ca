#pragma once

// lanjian-server as its service manager runs it: started on a fixed address and storage,
// ended with SIGKILL at any moment, started again on the same address and storage.

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/process.h"

namespace lanjian::campaign {

class ServerLife {
 public:
  // `options` are lanjian-server's options before the `serve` command.
  ServerLife(std::string program, std::vector<std::string> options)
      : program_(std::move(program)), options_(std::move(options)) {
    options_.emplace_back("serve");
  }

  // `lanjian-server user add EMAIL` on the same storage.
  void add_user(const std::string& email, const std::string& password) const {
    std::vector<std::string> args(options_.begin(), options_.end() - 1);  // without `serve`
    args.insert(args.end(), {"user", "add", email});
    testing_support::Process adding(program_, args);
    adding.write_line(password);
    const auto added = adding.finish();
    if (added.status != 0) {
      throw std::runtime_error("lanjian-server user add " + email + " failed: " + added.err);
    }
  }

  // Starts the server and waits until it says it serves; its own words when it does not.
  void start() {
    process_.emplace(program_, options_);
    const auto ready = process_->read_line();
    if (ready && ready->find("serving") != std::string::npos) return;
    if (process_->running()) ::kill(process_->pid(), SIGKILL);
    const auto ended = process_->finish();
    process_.reset();
    throw std::runtime_error("lanjian-server did not start again (status " +
                             std::to_string(ended.status) + "): " + ended.err);
  }

  // Kills the server at once; what it had written to its error stream when it had already
  // ended by itself, which is a failure of its own.
  std::optional<std::string> kill() {
    ::kill(process_->pid(), SIGKILL);
    const auto ended = process_->finish();
    process_.reset();
    if (ended.status == 128 + SIGKILL) return std::nullopt;
    return "lanjian-server had ended by itself (status " + std::to_string(ended.status) +
           "): " + ended.err;
  }

 private:
  std::string program_;
  std::vector<std::string> options_;
  std::optional<testing_support::Process> process_;
};

}  // namespace lanjian::campaign
