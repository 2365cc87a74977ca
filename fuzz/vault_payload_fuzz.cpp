// The vault dispatcher with any payload for any action, on a real store: every call is
// answered with a result or a message.

#include <array>
#include <memory>
#include <ostream>

#include "base/error_words.h"
#include "fuzz_support.h"
#include "lib/app.h"
#include "lib/startup.h"
#include "lib/vault.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/line_writer.h"

using namespace lanjian;

namespace {

// Every action except those that would leave the run's own directory: `settings` and
// `choose-backup` may point backups at any folder, which the harness keeps to its scratch.
constexpr std::array<std::string_view, 18> kActions = {
    "snapshot", "save",   "delete", "purge",       "restore",       "resolve",
    "sync",     "login",  "logout", "merge-guest", "open-main",     "open-backups",
    "backup",   "export", "import", "downloads",   "before-update", "update-compatible"};

struct Core {
  std::ostream discarded{nullptr};
  LineWriter writer{discarded};
  HeadlessShell shell{writer};
  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;

  Core() {
    // A service address where nothing listens: requests fail at once.
    auto made = setup(fuzz::scratch_dir(), "http://127.0.0.1:9", shell);
    if (!made) throw std::runtime_error(describe(made.error()));
    state = std::move(*made);
    app = std::make_unique<App>(App{shell, *state});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Core core;
  if (size == 0) return 0;
  const std::string_view action = kActions[data[0] % kActions.size()];
  const std::string_view payload = fuzz::text(data + 1, size - 1);
  static_cast<void>(vault(*core.app, action, payload));
  return 0;
}
