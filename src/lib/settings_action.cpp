#include "lib/actions.h"
#include "lib/shell.h"
#include "lib/windows.h"

namespace lanjian {
namespace {

Result<std::string> change_settings(StoreCall& call) {
  TRY_ASSIGN(const Settings settings, read_settings_text(call.store().parser(), call.payload));
  TRY(call.store().change_settings(settings));
  App& app = call.release();
  keep_settings(app.state, settings);
  Shell& shell = app.shell;
  TRY(shell.set_tray_visible(settings.tray));
  shell.follow_settings(settings);
  // Without the tray the quick window cannot be reopened from it; its close hides it.
  if (!settings.tray && shell.has_window(kQuickWindow)) {
    static_cast<void>(shell.window(kQuickWindow, WindowOp::close));
  }
  return announce_and_snapshot(call);
}

}  // namespace

std::span<const ActionRow> settings_actions() {
  static constexpr ActionRow rows[] = {
      {"settings", StoreHandler{change_settings}},
  };
  return rows;
}

}  // namespace lanjian
