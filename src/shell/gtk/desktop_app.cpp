#include "shell/gtk/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/child_fetch.h"
#include "base/error_words.h"
#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/standard_options.h"
#include "bundle_config.h"
#include "lib/app_state.h"
#include "lib/change_watch.h"
#include "lib/periodic_sync.h"
#include "lib/sign_in_completion.h"
#include "lib/startup.h"
#include "lib/tasks.h"
#include "lib/vault.h"
#include "lib/windows.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/bundled_resources.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/global_shortcut.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/hand_over.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/paste_keyboard.h"
#include "shell/gtk/selection_text.h"
#include "shell/gtk/shell_calls.h"
#include "shell/gtk/tray_host.h"
#include "shell/secret/libsecret_store.h"
#include "updater/portable_installation.h"
#include "updater/running_build.h"
#include "updater/updater.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kStartFailed = "岚笺启动失败；可在应用数据目录的 backups 中找到文本备份";
constexpr const char* kSetupFailed = "岚笺启动设置失败";
constexpr const char* kNoDisplay = "无法连接图形显示";
constexpr const char* kUpdateProgress = "update-progress";
// The application action and the command-line option that show the quick window; a second
// launch with the option hands it to the running instance.
constexpr const char* kQuickAction = "quick";
// The same for a capture: the main window on a new prompt holding the selected text.
constexpr const char* kCaptureAction = "capture";
// Told to the main page with {"text": ...}, the text a capture starts from.
constexpr const char* kCaptureEvent = "capture";
constexpr std::string_view kDesktopUsage =
    "usage: lanjian [--quick | --capture] [LINK...]\n"
    "       lanjian --help | --version\n"
    "  --quick     show the quick-copy window (the running application's, or at start)\n"
    "  --capture   open a new prompt holding the selected text (else the clipboard's)\n"
    "  LINK        a sign-in link, handed to the running application\n";
constexpr const char* kWindowStateFile = "window-state";
// The RemoteDesktop portal's restore token: the user's consent to paste, kept across starts.
constexpr const char* kPasteConsentFile = "paste-consent";

WindowOptions main_window_options() {
  return WindowOptions{.label = bundle::kMainWindowLabel,
                       .page = bundle::kMainWindowPage,
                       .title = bundle::kMainWindowTitle,
                       .width = bundle::kMainWindowWidth,
                       .height = bundle::kMainWindowHeight,
                       .min_width = bundle::kMainWindowMinWidth,
                       .min_height = bundle::kMainWindowMinHeight};
}

// Ends the process now: nothing at exit is waited for (a sync may be waiting for the
// network), and the database is consistent after every committed transaction.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

[[noreturn]] void fail_start(std::string_view message) {
  std::cerr << kStartFailed << ": " << message << '\n';
  end_process(1);
}

class DesktopApp {
 public:
  explicit DesktopApp(GtkApplication* application)
      : application_(application),
        bridge_(
            tasks_,
            [this](std::string_view action, std::optional<std::string_view> payload,
                   const Caller& caller) { return vault(*app_, action, payload, caller); },
            [this](std::string_view action, std::optional<std::string_view> payload,
                   const Caller& caller) { return shell_call(action, payload, caller); },
            [this](const Failure& failure) { return failure_words(app_->state, failure); }) {
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(application, "open", G_CALLBACK(on_open), this);
    g_signal_connect(application, "handle-local-options", G_CALLBACK(on_local_options), this);
    // `gapplication action <identifier> quick`, the launcher's "quick" desktop action and the
    // desktop's own keyboard settings all come here, in the running instance.
    const GObjectPtr<GSimpleAction> quick(g_simple_action_new(kQuickAction, nullptr));
    g_signal_connect(quick.get(), "activate", G_CALLBACK(on_quick_action), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quick.get()));
    g_application_add_main_option(G_APPLICATION(application), kQuickAction, 0, G_OPTION_FLAG_NONE,
                                  G_OPTION_ARG_NONE, "Show the quick-copy window", nullptr);
    const GObjectPtr<GSimpleAction> capture(g_simple_action_new(kCaptureAction, nullptr));
    g_signal_connect(capture.get(), "activate", G_CALLBACK(on_capture_action), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(capture.get()));
    g_application_add_main_option(G_APPLICATION(application), kCaptureAction, 0, G_OPTION_FLAG_NONE,
                                  G_OPTION_ARG_NONE, "Save the selected text as a new prompt",
                                  nullptr);
  }

  [[nodiscard]] int exit_code() const { return shell_ ? shell_->exit_code() : 0; }

  // The loop has ended and the process ends next: nothing else is waited for, but the
  // automatic backup of the last changes is written first.
  void before_exit() {
    if (state_) state_->auto_backup.flush();
  }

 private:
  // The main window first, so the page loads while the vault opens; the main loop does not
  // run until setup has returned, so no message of the page is served before.
  void start() {
    auto data_dir = default_data_dir();
    if (!data_dir) fail_setup(data_dir.error());
    shell_.emplace(
        application_, bridge_,
        ShellEvents{
            .close = [this](std::string_view label) { return close_outcome(*app_, label); },
            .quit = [this] { request_quit(*app_); },
            .tray = [this](TrayItem item) { choose(item); },
            .backups_folder =
                [this] { return state_ ? state_->backups_folder.get() : std::filesystem::path(); },
        },
        *data_dir / kWindowStateFile,
        make_paste_keyboard(this_desktops_paste_way(), *data_dir / kPasteConsentFile));
    use_bundled_window_icons();
    // The library's settings first (a few milliseconds): the window's first frame is in
    // their theme's colours and its title in their language.
    auto library = open_library(*data_dir, g_get_language_names()[0]);
    if (!library) fail_setup(library.error());
    shell_->follow_settings(library->settings);
    if (auto created = shell_->create_window(main_window_options()); !created) {
      fail_setup(created.error());
    }
    const auto service_url = start_service_url();
    if (!service_url) fail_setup(service_url.error());
    auto state = setup(std::move(*library), ServiceUrl::configured(), *shell_,
                       std::make_unique<LibsecretStore>(bundle::kIdentifier));
    if (!state) fail_setup(state.error());
    state_ = std::move(*state);
    state_->paste_supported = shell_->can_paste();
    app_.emplace(App{*shell_, *state_});
    tray_host_.emplace([this](bool hosted) {
      state_->tray_hosted = hosted;
      notify(*app_, {});
    });
    state_->tray_hosted = tray_host_->hosted();
    shortcut_.emplace([this] { show_quick(*app_); }, [this](bool bound) { shortcut_bound(bound); });
    auto periodic = start_thread_owner<PeriodicSync>(*app_);
    if (!periodic) fail_setup(periodic.error());
    periodic_ = std::move(*periodic);
    auto watch = start_thread_owner<ChangeWatch>(*app_);
    if (!watch) fail_setup(watch.error());
    watch_ = std::move(*watch);
    // Ended by the desktop (logging out) or a terminal, the application leaves the way the
    // tray's Quit does, so that what waits at exit is still done.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal, on_end_signal, this);
    }
    start_updater(*service_url);
    // Once the main window's start has been served.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) {
          prepare_quick(*static_cast<DesktopApp*>(self)->app_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // The settings say it too, with the command to bind by hand.
  void shortcut_bound(bool bound) {
    if (!bound) {
      std::cerr << "lanjian: Ctrl+Alt+Space could not be bound on this desktop; bind a key to "
                   "`lanjian --quick` in its keyboard settings\n";
    }
    if (state_->shortcut_bound.exchange(bound) != bound) notify(*app_, {});
  }

  static gboolean on_end_signal(gpointer self) {
    exit_application(*static_cast<DesktopApp*>(self)->app_);
    return G_SOURCE_REMOVE;
  }

  // Without its executable or a cache folder the program cannot update itself; it still
  // runs, and the page hears why when it asks. The updater asks the service the application
  // started with.
  void start_updater(const std::string& service_url) {
    const auto executable = own_executable();
    const auto cache = update_cache_dir();
    if (!executable || !cache) {
      updater_missing_ = !executable ? executable.error() : cache.error();
      state_->update_supported = false;
      return;
    }
    // The update checks go through the command-line program beside this one, so that the
    // TLS stack they load never stays in this long-lived process; without it they run here.
    update_transport_ = fetch_helper_beside(*executable, state_->language);
    updater_.emplace(update_transport_ ? *update_transport_ : *state_->client,
                     UpdaterSetup{.service_url = service_url,
                                  .current_version = running_version(*executable),
                                  .arch = std::string(build_arch()),
                                  .public_key = update_public_key(),
                                  .cache_dir = *cache,
                                  .installation = find_portable_installation(*executable)});
    state_->update_supported = updater_->supported();
  }

  // The page's shell calls, on a worker: the PRIMARY selection's text (a JSON string) and
  // the updater's calls.
  Result<std::string> shell_call(std::string_view action, std::optional<std::string_view> payload,
                                 const Caller& caller) {
    if (action == kSelectionCall) {
      std::string answer;
      JsonWriter(answer).string(shell_->selection_for(caller.window));
      return answer;
    }
    return update_call(action, payload);
  }

  // A download's progress goes to the main window's page as `update-progress` events
  // ({"done", "total"} in bytes).
  Result<std::string> update_call(std::string_view action,
                                  std::optional<std::string_view> payload) {
    if (!updater_) return updater_missing_;
    if (action == "restart") return restart();
    return updater_->call(action, payload, [this](std::uint64_t done, std::uint64_t total) {
      shell_->post_event_to(
          kMainWindow, kUpdateProgress,
          R"({"done":)" + std::to_string(done) + R"(,"total":)" + std::to_string(total) + "}");
    });
  }

  // Starts the installation's current program, which becomes the one instance, and ends
  // this one.
  Result<std::string> restart() {
    TRY_ASSIGN(const auto executable, own_executable());
    const auto program = updater_->restart_program(executable);
    TRY(call_on_main([&] { return hand_over(G_APPLICATION(application_), program); }));
    shell_->exit(0);
    return std::string("null");
  }

  // Before the settings are read there is no interface language: Chinese, the default.
  [[noreturn]] static void fail_setup(const Failure& failure) {
    std::cerr << kSetupFailed << ": " << words(failure, Language::zh) << '\n';
    log_failure("lanjian", failure);
    end_process(1);
  }

  void choose(TrayItem item) {
    switch (item) {
      case TrayItem::open:
        return show_main(*app_);
      case TrayItem::quick:
        return show_quick(*app_);
      case TrayItem::quit:
        return request_quit(*app_);
    }
  }

  // The main window, shown, opens a new prompt on the selected text; a page still loading
  // does it once it has loaded.
  void capture() {
    request_captured_text([this](const std::string& text) {
      show_main(*app_);
      std::string detail;
      JsonWriter writer(detail);
      writer.begin_object();
      writer.key("text");
      writer.string(text);
      writer.end_object();
      shell_->deliver_event_to(kMainWindow, kCaptureEvent, detail);
    });
  }

  // Links of the application's scheme complete a sign-in, in the order given; anything
  // else a launch passes is ignored, and a launch that brought no link shows the main
  // window as a plain second launch does.
  void open(GFile** files, int count) {
    bool linked = false;
    for (int i = 0; i < count; ++i) {
      const GText uri(g_file_get_uri(files[i]));
      const GText scheme(g_uri_parse_scheme(uri.get()));
      if (scheme && std::string_view(scheme.get()) == bundle::kUrlScheme) {
        receive_login(*app_, tasks_, uri.get());
        linked = true;
      }
    }
    if (!linked) show_main(*app_);
  }

  static void on_startup(GApplication*, gpointer self) { static_cast<DesktopApp*>(self)->start(); }
  static void on_activate(GApplication*, gpointer data) {
    auto& self = *static_cast<DesktopApp*>(data);
    // The first instance started with --quick shows the quick window over the main one.
    switch (std::exchange(self.at_start_, AtStart::main)) {
      case AtStart::quick:
        return show_quick(*self.app_);
      case AtStart::capture:
        return self.capture();
      case AtStart::main:
        return show_main(*self.app_);
    }
  }
  static void on_quick_action(GSimpleAction*, GVariant*, gpointer self) {
    show_quick(*static_cast<DesktopApp*>(self)->app_);
  }
  static void on_capture_action(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<DesktopApp*>(self)->capture();
  }
  // --quick and --capture: the first instance does it as it starts, a second launch hands it
  // to the running one as its action.
  static gint on_local_options(GApplication* application, GVariantDict* options, gpointer data) {
    const bool quick = g_variant_dict_contains(options, kQuickAction);
    if (!quick && !g_variant_dict_contains(options, kCaptureAction)) return -1;
    if (!g_application_get_is_remote(application)) {
      static_cast<DesktopApp*>(data)->at_start_ = quick ? AtStart::quick : AtStart::capture;
      return -1;
    }
    g_action_group_activate_action(G_ACTION_GROUP(application),
                                   quick ? kQuickAction : kCaptureAction, nullptr);
    // The request must leave before this process does.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
    return 0;
  }
  static void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer self) {
    static_cast<DesktopApp*>(self)->open(files, count);
  }

  GtkApplication* application_;
  Tasks tasks_;
  Bridge bridge_;
  std::optional<GtkShell> shell_;
  std::unique_ptr<AppState> state_;
  std::optional<App> app_;
  std::optional<TrayHost> tray_host_;
  std::optional<GlobalShortcut> shortcut_;
  std::unique_ptr<PeriodicSync> periodic_;
  std::unique_ptr<ChangeWatch> watch_;
  // The updater's requests, when not the process's own client; outlives the updater.
  std::unique_ptr<HttpTransport> update_transport_;
  std::optional<Updater> updater_;
  Failure updater_missing_;
  // What the first instance shows once started.
  enum class AtStart { main, quick, capture };
  AtStart at_start_ = AtStart::main;
};

}  // namespace

int run_desktop(int argc, char** argv) {
  // Answered before GTK starts: no display is needed for them.
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (const auto answer = standard_answer(
          words, {.name = "lanjian", .version = bundle::kVersion, .usage = kDesktopUsage})) {
    std::cout << *answer;
    return 0;
  }
  // The windows' class is the identifier, so desktops match them to the installed launcher.
  g_set_prgname(bundle::kIdentifier);
  if (!gtk_init_check(&argc, &argv)) fail_start(kNoDisplay);
  GtkApplication* application =
      gtk_application_new(bundle::kIdentifier, G_APPLICATION_HANDLES_OPEN);
  g_set_application_name(bundle::kProductName);
  const auto desktop = std::make_unique<DesktopApp>(application);
  GError* error = nullptr;
  // The first instance runs its startup (the main window and the setup) in here.
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    fail_start(error->message);
  }
  // Asked now: once the loop has ended the application is no longer registered.
  const bool remote = g_application_get_is_remote(G_APPLICATION(application));
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  // A second launch has handed its links, or its activation, to the first and ends here.
  if (remote) {
    g_object_unref(application);
    return status;
  }
  desktop->before_exit();
  end_process(status != 0 ? status : desktop->exit_code());
}

}  // namespace lanjian::gtk
