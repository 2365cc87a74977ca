#include "account/endpoints.h"
#include "bundle_config.h"
#include "lib/actions.h"
#include "lib/shell.h"
#include "lib/windows.h"
#include "protocol/service_paths.h"

namespace lanjian {
namespace {

Result<std::string> open_main(StoreCall& call) {
  show_main(call.release());
  return std::string(kOk);
}

Result<std::string> hide_quick_window(StoreCall& call) {
  hide_quick(call.release());
  return std::string(kOk);
}

// Asked by the quick window's page once its pick is on the clipboard.
Result<std::string> paste_quick(StoreCall& call) {
  paste_from_quick(call.release());
  return std::string(kOk);
}

// Asked by the main page once its discard guard has passed.
Result<std::string> quit(StoreCall& call) {
  exit_application(call.release());
  return std::string(kOk);
}

Result<std::string> open_downloads(StoreCall& call) {
  App& app = call.release();
  TRY_ASSIGN(const std::string service_url, app.state.service_url.current());
  TRY(app.shell.open(service_url + std::string(protocol::kDownloadsPath)));
  return std::string(kOk);
}

// A system package is updated by the system: its software tool (GNOME Software, Discover)
// takes the AppStream link to this application's page. Without a handler the call fails and
// the page names the command instead.
Result<std::string> open_software_updates(StoreCall& call) {
  TRY(call.release().shell.open(std::string("appstream://") + bundle::kIdentifier));
  return std::string(kOk);
}

}  // namespace

std::span<const ActionRow> window_actions() {
  static constexpr ActionRow rows[] = {
      {"open-main", StoreHandler{open_main}},
      {"hide-quick", StoreHandler{hide_quick_window}},
      {"paste-quick", StoreHandler{paste_quick}},
      {"quit", StoreHandler{quit}},
      {"downloads", StoreHandler{open_downloads}},
      {"software-updates", StoreHandler{open_software_updates}},
  };
  return rows;
}

}  // namespace lanjian
