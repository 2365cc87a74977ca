#pragma once

// The platform layer without a desktop: every platform operation the core asks for becomes
// an event line, windows are labels, and dialogs take their answers from a queue the
// client fills beforehand. Behaves as a desktop whose main window exists from the start.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/shell.h"
#include "shell/headless/line_writer.h"

namespace lanjian {

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(LineWriter& out);

  // The answer of the next dialog shown: a path, or nothing for a cancelled dialog.
  void queue_dialog_answer(std::optional<std::string> path);

  [[nodiscard]] bool has_window(std::string_view label) override;
  [[nodiscard]] Result<void> window(std::string_view label, WindowOp op) override;
  [[nodiscard]] Result<void> create_window(const WindowOptions& options) override;
  [[nodiscard]] Result<void> set_tray_visible(bool visible) override;
  void follow_settings(const Settings& settings) override;
  [[nodiscard]] Result<void> emit(std::string_view event, std::string_view sender) override;
  [[nodiscard]] Result<void> emit_to(std::string_view label, std::string_view event) override;
  [[nodiscard]] Result<void> open(std::string_view target) override;
  [[nodiscard]] Result<std::optional<std::string>> pick_folder(std::string_view title) override;
  [[nodiscard]] Result<std::optional<std::string>> save_file(
      std::string_view proposed_name) override;
  [[nodiscard]] Result<OsVersion> os_version() override;
  void exit(int code) override;

 private:
  void write_window_event(std::string_view label, std::string_view op);
  // The queued answer, or a cancel when the client queued none.
  [[nodiscard]] std::optional<std::string> next_dialog_answer();

  LineWriter& out_;
  std::mutex mutex_;
  std::set<std::string, std::less<>> windows_;
  std::deque<std::optional<std::string>> dialog_answers_;
};

}  // namespace lanjian
