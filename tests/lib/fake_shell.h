#pragma once

// A platform layer for tests: it records every call, answers dialogs from a queue and
// fails an operation on request. Like a real backend it applies the close rule to a
// window asked to close, once it knows the application (`attach`). A real backend runs
// every call on its main thread, which may itself be waiting for the store; this one has
// none, so it fails the test instead when a call comes from a thread holding the store.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure_text.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/shell.h"
#include "lib/windows.h"
#include "records/records.h"

namespace lanjian::testing {

class FakeShell final : public Shell {
 public:
  struct WindowCall {
    std::string label;
    std::string op;  // "show", "focus", "unminimize", "hide", "close" or "create"
    bool operator==(const WindowCall&) const = default;
  };

  FakeShell() { visible_[std::string(kMainWindow)] = true; }

  void attach(App& app) { app_ = &app; }

  // Makes the named operation ("show", ..., "create", "tray", "emit", "open", "dialog")
  // fail with `message` from now on.
  void set_failure(std::string_view operation, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[std::string(operation)] = std::move(message);
  }
  void queue_dialog_answer(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer));
  }
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    visible_.erase(std::string(label));
  }

  // What happened, read after the calls returned.
  std::vector<WindowCall> window_calls;
  std::vector<WindowOptions> created;
  std::vector<bool> tray_calls;
  std::vector<Settings> followed;
  std::vector<std::string> events;
  std::vector<std::string> senders;  // of each event, empty when no window caused it
  std::vector<std::string> opened;
  std::vector<std::string> folder_titles;
  std::vector<std::string> proposed_names;
  std::vector<int> exit_codes;
  OsVersion os{"linux", "6.1.0-test"};

  [[nodiscard]] std::optional<bool> visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto found = visible_.find(std::string(label));
    if (found == visible_.end()) return std::nullopt;
    return found->second;
  }
  // The number of events emitted so far, for tests that watch another thread emit them.
  [[nodiscard]] std::size_t event_count() {
    std::lock_guard lock(mutex_);
    return events.size();
  }
  [[nodiscard]] std::optional<bool> tray() {
    std::lock_guard lock(mutex_);
    if (tray_calls.empty()) return std::nullopt;
    return tray_calls.back();
  }

  bool has_window(std::string_view label) override {
    check_store_released("has_window");
    std::lock_guard lock(mutex_);
    return visible_.contains(std::string(label));
  }

  Result<void> window(std::string_view label, WindowOp op) override {
    check_store_released("window");
    const std::string name(window_op_name(op));
    {
      std::lock_guard lock(mutex_);
      window_calls.push_back({std::string(label), name});
      TRY(scripted(name));
      const auto found = visible_.find(std::string(label));
      if (found == visible_.end()) return fail_text("no window " + std::string(label));
      if (op == WindowOp::show) found->second = true;
      if (op == WindowOp::hide || op == WindowOp::paste) found->second = false;
      if (op != WindowOp::close) return {};
    }
    // A close request goes through the close rule, outside the shell's own lock, as the
    // main loop of a real backend would run it.
    if (!app_) return {};
    switch (close_outcome(*app_, label)) {
      case CloseOutcome::hide:
        return window(label, WindowOp::hide);
      case CloseOutcome::quit:
        request_quit(*app_);
        return {};
      case CloseOutcome::exit:
        exit(0);
        return {};
    }
    return {};
  }

  Result<void> create_window(const WindowOptions& options) override {
    check_store_released("create_window");
    std::lock_guard lock(mutex_);
    window_calls.push_back({options.label, "create"});
    TRY(scripted("create"));
    created.push_back(options);
    visible_[options.label] = !options.hidden;
    return {};
  }

  Result<void> set_tray_visible(bool visible) override {
    check_store_released("set_tray_visible");
    std::lock_guard lock(mutex_);
    TRY(scripted("tray"));
    tray_calls.push_back(visible);
    return {};
  }

  void follow_settings(const Settings& settings) override {
    check_store_released("follow_settings");
    std::lock_guard lock(mutex_);
    followed.push_back(settings);
  }

  Result<void> emit(std::string_view event, std::string_view sender) override {
    check_store_released("emit");
    std::lock_guard lock(mutex_);
    TRY(scripted("emit"));
    events.emplace_back(event);
    senders.emplace_back(sender);
    return {};
  }

  Result<void> emit_to(std::string_view label, std::string_view event) override {
    check_store_released("emit_to");
    std::lock_guard lock(mutex_);
    TRY(scripted("emit"));
    if (!visible_.contains(std::string(label))) return fail_text("no window " + std::string(label));
    events.push_back(std::string(event) + " to " + std::string(label));
    senders.emplace_back();
    return {};
  }

  Result<void> open(std::string_view target) override {
    check_store_released("open");
    std::lock_guard lock(mutex_);
    TRY(scripted("open"));
    opened.emplace_back(target);
    return {};
  }

  // Runs while a dialog is open, as other tasks would while the user decides.
  std::function<void()> during_dialog;

  Result<std::optional<std::string>> pick_folder(std::string_view title) override {
    check_store_released("pick_folder");
    if (during_dialog) during_dialog();
    std::lock_guard lock(mutex_);
    folder_titles.emplace_back(title);
    return next_dialog_answer();
  }

  Result<std::optional<std::string>> save_file(std::string_view proposed_name) override {
    check_store_released("save_file");
    if (during_dialog) during_dialog();
    std::lock_guard lock(mutex_);
    proposed_names.emplace_back(proposed_name);
    return next_dialog_answer();
  }

  Result<OsVersion> os_version() override {
    check_store_released("os_version");
    return os;
  }

  void exit(int code) override {
    check_store_released("exit");
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }

 private:
  void check_store_released(const char* operation) const {
    if (app_ && app_->state.store.held_here()) {
      ADD_FAILURE() << "Shell::" << operation << " called with the store held";
    }
  }

  Result<void> scripted(const std::string& operation) {
    const auto found = failures_.find(operation);
    if (found == failures_.end()) return {};
    return fail_text(found->second);
  }

  Result<std::optional<std::string>> next_dialog_answer() {
    TRY(scripted("dialog"));
    // A dialog with no answer queued is cancelled.
    if (dialog_answers_.empty()) return std::optional<std::string>();
    std::optional<std::string> answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  App* app_ = nullptr;
  std::map<std::string, bool> visible_;
  std::map<std::string, std::string> failures_;
  std::deque<std::optional<std::string>> dialog_answers_;
};

}  // namespace lanjian::testing
