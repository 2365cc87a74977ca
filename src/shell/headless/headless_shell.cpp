/*
 * Carries out the Shell operations without a desktop: each operation becomes one JSON line through
 * the LineWriter. Window labels live in a set and dialog answers in a queue, both guarded by the
 * mutex. The lock is held only around the set or the queue, never while writing, so every event
 * line is written after the lock is released.
 */
#include "shell/headless/headless_shell.h"

#include <utility>

#include "lib/windows.h"
#include "shell/linux/os_version.h"

namespace lanjian {

// The main window's label is in the set from the start, so calls addressed to it succeed before
// any create.
HeadlessShell::HeadlessShell(LineWriter& out) : out_(out), windows_{std::string(kMainWindow)} {}

void HeadlessShell::queue_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(path));
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

Result<void> HeadlessShell::window(std::string_view label, WindowOp op) {
  // An unknown label fails with no_window and writes no event line.
  if (!has_window(label)) return fail(ErrorCode::no_window, std::string(label));
  write_window_event(label, window_op_name(op));
  return {};
}

Result<void> HeadlessShell::create_window(const WindowOptions& options) {
  {
    std::lock_guard lock(mutex_);
    // insert reports false for a label already present, so a second create of the same label fails
    // with window_exists and writes nothing.
    if (!windows_.insert(options.label).second) {
      return fail(ErrorCode::window_exists, options.label);
    }
  }
  write_window_event(options.label, "create");
  return {};
}

Result<void> HeadlessShell::set_tray_visible(bool visible) {
  // Keys go in ascending byte order, as LineWriter requires: "event" before "visible".
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string("tray");
    json.key("visible");
    json.boolean(visible);
  });
  return {};
}

Result<void> HeadlessShell::emit(std::string_view event, std::string_view sender) {
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string(event);
    // An empty sender leaves the member out, giving an object with "event" alone.
    if (sender.empty()) return;
    json.key("sender");
    json.string(sender);
  });
  return {};
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event) {
  if (!has_window(label)) return fail(ErrorCode::no_window, std::string(label));
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string(event);
    json.key("label");
    json.string(label);
  });
  return {};
}

Result<void> HeadlessShell::open(std::string_view target) {
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string("open");
    json.key("target");
    json.string(target);
  });
  return {};
}

Result<std::optional<std::string>> HeadlessShell::pick_folder(std::string_view title) {
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string("dialog");
    json.key("kind");
    json.string("folder");
    json.key("title");
    json.string(title);
  });
  // The dialog event is written before the answer is taken. When no answer is queued, the result
  // is an empty value (a cancel), not a failure.
  return next_dialog_answer();
}

Result<std::optional<std::string>> HeadlessShell::save_file(std::string_view proposed_name) {
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string("dialog");
    json.key("kind");
    json.string("save");
    json.key("name");
    json.string(proposed_name);
  });
  return next_dialog_answer();
}

// Nothing here is drawn by the shell itself: no menu, no titles, no background.
void HeadlessShell::follow_settings(const Settings&) {}

Result<OsVersion> HeadlessShell::os_version() {
  return linux_os_version();
}

void HeadlessShell::exit(int code) {
  out_.write_object([&](auto& json) {
    // "code" sorts before "event", so here the event key comes second, unlike in the other lines.
    json.key("code");
    json.integer(code);
    json.key("event");
    json.string("exit");
  });
}

void HeadlessShell::write_window_event(std::string_view label, std::string_view op) {
  out_.write_object([&](auto& json) {
    json.key("event");
    json.string("window");
    json.key("label");
    json.string(label);
    json.key("op");
    json.string(op);
  });
}

std::optional<std::string> HeadlessShell::next_dialog_answer() {
  std::lock_guard lock(mutex_);
  if (dialog_answers_.empty()) return std::nullopt;
  auto answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

}  // namespace lanjian
