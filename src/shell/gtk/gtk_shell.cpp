/*
 * Carries out the shell on GTK and WebKit: each labelled window holds one web view, and windows_
 * is touched only on the main thread, reached through call_on_main, run_on_main or post_to_main.
 * Events reach a page as a script that dispatches a CustomEvent; deliver_event_to queues scripts
 * for a page still loading, and on_load_changed runs them once it finishes. A summoned window acts
 * as a picker. Showing it records the focused foreign window and the PRIMARY text and tells
 * pick_paste_; hiding it gives the focus back; and losing the keyboard hides it after a short
 * delay. File dialogs and selection reads block the calling worker on a promise that a main-thread
 * callback fulfils.
 */
#include "shell/gtk/gtk_shell.h"

#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json_writer.h"
#include "records/records.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/icon_theme.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_scheme.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/restore_chooser.h"
#include "shell/gtk/selection_text.h"
#include "shell/gtk/summoned_window.h"
#include "shell/linux/os_version.h"

namespace lanjian::gtk {
namespace {

// Any locale other than "en" gets the Chinese title.
const char* save_dialog_title(std::string_view locale) {
  return locale == "en" ? "Export prompts" : "导出提示词";
}

// The page's own background (its `paper` colour), painted by the view before the page's
// first paint, so a dark window never flashes white while the page loads.
constexpr GdkRGBA kLightPaper{1.0, 1.0, 1.0, 1.0};
constexpr GdkRGBA kDarkPaper{0x17 / 255.0, 0x1c / 255.0, 0x1a / 255.0, 1.0};

// Whether the desktop prefers dark, as WebKit judges it for the page's colour-scheme query:
// GTK's dark preference, or a theme whose name marks it dark.
bool desktop_prefers_dark() {
  // With no default settings object the desktop counts as light.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  char* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const GText theme(name);
  const bool dark_theme = theme && (g_str_has_suffix(name, "-dark") ||
                                    g_str_has_suffix(name, "-Dark") || strstr(name, ":dark"));
  return prefer_dark || dark_theme;
}

// Takes a GLib error (its message for the log) and frees it.
Failure glib_failure(GError* failure) {
  // `failure` must not be null: its message is read at once, so callers pass it only after GLib
  // reported a failure.
  const GErrorPtr error(failure);
  return fail(ErrorCode::shell_failed, error->message);
}

// `detail`, when given, is JSON text: the event's `detail` member.
std::string event_script(std::string_view event, std::string_view detail = {}) {
  // For example, event "changed" with detail {"sender":"main"} gives window.dispatchEvent(new
  // CustomEvent("changed", {detail: {"sender":"main"}})); with the name quoted by JsonWriter.
  std::string script = "window.dispatchEvent(new CustomEvent(";
  JsonWriter writer(script);
  writer.string(event);
  if (!detail.empty()) {
    script += ", {detail: ";
    // The detail is pasted in as is, so it must already be valid JSON text.
    script += detail;
    script += "}";
  }
  script += "));";
  return script;
}

// A change event names the window whose call made the change, when one did.
std::string sender_detail(std::string_view sender) {
  // No sender gives an empty detail, so the event carries no detail object.
  if (sender.empty()) return {};
  std::string detail;
  JsonWriter writer(detail);
  writer.begin_object();
  writer.key("sender");
  writer.string(sender);
  writer.end_object();
  return detail;
}

}  // namespace

struct GtkShell::CloseHandler {
  GtkShell* shell;
  std::string label;

  // Each window's handler owns a copy of its label and is deleted when the signal connection goes.
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    const CloseHandler& handler = *static_cast<CloseHandler*>(data);
    switch (handler.shell->events_.close(handler.label)) {
      case CloseOutcome::hide:
        gtk_widget_hide(window);
        break;
      case CloseOutcome::quit:
        handler.shell->events_.quit();
        break;
      case CloseOutcome::exit:
        handler.shell->exit(0);
        break;
    }
    // The window stays: hidden, asking about unsaved input, or gone with the event loop.
    return TRUE;
  }
};

// Members are built in declaration order, and pick_clipboard_ comes before pick_paste_, so the
// reference handed to pick_paste_ is to a constructed object.
GtkShell::GtkShell(GtkApplication* application, Bridge& bridge, ShellEvents events,
                   std::filesystem::path window_state,
                   std::unique_ptr<PasteKeyboard> paste_keyboard)
    : application_(application),
      bridge_(bridge),
      events_(std::move(events)),
      // Nothing of the page's is kept on disk: it stores nothing but what the core holds.
      context_(webkit_web_context_new_ephemeral()),
      window_background_(gtk_css_provider_new()),
      pick_paste_(std::move(paste_keyboard), pick_clipboard_,
                  [] {
                    std::cerr << "lanjian: the paste key could not be pressed in the window "
                                 "the quick window was summoned over; the pick stays on the "
                                 "clipboard\n";
                  }),
      dark_(desktop_prefers_dark()) {
  paint_window_background();
  // An empty path means the main window's geometry is not remembered.
  if (!window_state.empty()) main_memory_.emplace(std::move(window_state));
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context_);
}

GtkShell::~GtkShell() {
  // The pending focus timer points at this shell, so it is removed before the shell goes.
  if (focus_gone_timer_) g_source_remove(focus_gone_timer_);
  g_object_unref(window_background_);
  g_object_unref(context_);
}

bool GtkShell::has_window(std::string_view label) {
  // call_on_main returns the lambda's result, so the caller waits, and capturing by reference
  // stays valid.
  return call_on_main([&] { return windows_.contains(label); });
}

Result<void> GtkShell::window(std::string_view label, WindowOp op) {
  return call_on_main([&]() -> Result<void> {
    const auto found = windows_.find(label);
    // An unknown label is an error for every op, not a no-op.
    if (found == windows_.end()) return fail(ErrorCode::no_window, std::string(label));
    PageWindow& page = found->second;
    GtkWindow* window = page.window;
    switch (op) {
      case WindowOp::show:
        show_window(page);
        break;
      case WindowOp::unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowOp::focus:
        gtk_window_present_with_time(window, focus_time(window));
        // The keyboard goes to the page, not to the window's frame.
        gtk_widget_grab_focus(GTK_WIDGET(page.view));
        break;
      case WindowOp::hide:
        hide_window(page);
        break;
      case WindowOp::close:
        gtk_window_close(window);
        break;
      case WindowOp::paste:
        hide_and_paste(page);
        break;
    }
    return {};
  });
}

void GtkShell::show_window(PageWindow& page) {
  // Focus and PRIMARY are recorded only when a hidden picker is shown, so showing an already
  // visible one keeps the first record.
  if (page.summoned && !gtk_widget_get_visible(GTK_WIDGET(page.window))) {
    page.focus_before = focused_foreign_window();
    pick_paste_.summoned(page.focus_before);
    // The reply arrives later. It is stored on whichever window still holds that view, and dropped
    // if the text is none or no window holds the view.
    page.selection_at_show.clear();
    request_text(GDK_SELECTION_PRIMARY, [this, view = page.view](std::optional<std::string> text) {
      for (auto& [label, shown] : windows_) {
        if (shown.view == view && text) shown.selection_at_show = *text;
      }
    });
    centre_on_pointer_monitor(page.window);
  }
  gtk_widget_show(GTK_WIDGET(page.window));
}

void GtkShell::hide_window(PageWindow& page) {
  const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(page.window));
  gtk_widget_hide(GTK_WIDGET(page.window));
  // The main window's size and position are saved on each hide.
  if (page.window == main_window() && main_memory_) main_memory_->save();
  // Only a picker that was actually visible gives the focus back, so hiding a hidden one takes the
  // focus from no one.
  if (page.summoned && was_visible) {
    give_focus_back(page.focus_before);
    page.focus_before = 0;
  }
}

void GtkShell::hide_and_paste(PageWindow& page) {
  const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(page.window));
  hide_window(page);
  // The paste follows hide_window, which has already given the focus back to the window the user
  // came from.
  if (page.summoned && was_visible) static_cast<void>(pick_paste_.paste());
}

void GtkShell::make_picker(GtkWindow* window) {
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
}

// The keyboard left a picker. A moment later (a menu of its own, such as a select's, takes
// the keyboard for a while without the window losing it for good) it is hidden when another
// window has the keyboard; that window keeps it.
gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  // One timer serves every picker, and a focus-out while it is pending does not restart it.
  if (!shell.focus_gone_timer_) shell.focus_gone_timer_ = g_timeout_add(100, on_focus_gone, data);
  return FALSE;
}

gboolean GtkShell::on_focus_gone(gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  shell.focus_gone_timer_ = 0;
  for (auto& [label, page] : shell.windows_) {
    GtkWidget* window = GTK_WIDGET(page.window);
    // A picker hidden here drops focus_before, since the keyboard already went elsewhere and must
    // stay there.
    if (!page.summoned || !gtk_widget_get_visible(window) || !keyboard_left(page.window)) continue;
    page.focus_before = 0;
    gtk_widget_hide(window);
  }
  return G_SOURCE_REMOVE;
}

void GtkShell::paint_background(WebKitWebView* view) const {
  webkit_web_view_set_background_color(view, dark_ ? &kDarkPaper : &kLightPaper);
}

void GtkShell::paint_window_background() const {
  // For white, gdk_rgba_to_string gives "rgb(255,255,255)", so the CSS becomes window {
  // background-color: rgb(255,255,255); }.
  const GText colour(gdk_rgba_to_string(dark_ ? &kDarkPaper : &kLightPaper));
  const std::string css = std::string("window { background-color: ") + colour.get() + "; }";
  gtk_css_provider_load_from_data(window_background_, css.c_str(), -1, nullptr);
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
  return call_on_main([&] { return create_on_main(options); });
}

Result<void> GtkShell::create_on_main(const WindowOptions& options) {
  // Creating a label that already exists succeeds and changes nothing.
  if (windows_.contains(options.label)) return {};
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(window_background_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_window_set_title(window, window_title(options.label, locale_).c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry minimum{};
  minimum.min_width = options.min_width;
  minimum.min_height = options.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // Every later view shares the first one's web process.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second.view;
  WebKitWebView* view = create_page_view(context_, related, bridge_, options.label, options.page);
  paint_background(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The handler's destroy notify frees it when the signal is disconnected or the window is
  // destroyed.
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(CloseHandler::on_delete),
      new CloseHandler{this, options.label},
      [](gpointer data, GClosure*) { delete static_cast<CloseHandler*>(data); }, GConnectFlags{});
  if (options.label == kMainWindow && main_memory_) main_memory_->attach(window);
  if (options.summoned) make_picker(window);
  PageWindow& page =
      windows_.emplace(options.label, PageWindow{window, view, options.summoned}).first->second;
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (options.hidden) {
    // A hidden window is realized without being shown, so it has its native window before it first
    // appears.
    gtk_widget_realize(GTK_WIDGET(window));
  } else {
    show_window(page);
  }
  return {};
}

GtkWindow* GtkShell::main_window() const {
  const auto found = windows_.find(kMainWindow);
  return found == windows_.end() ? nullptr : found->second.window;
}

Result<void> GtkShell::set_tray_visible(bool visible) {
  return call_on_main([&]() -> Result<void> {
    // The tray is built on the first call. If the icon lookup fails, the error is returned and the
    // next call tries again.
    if (!tray_) {
      TRY_ASSIGN(std::string icon_theme_path, find_application_icon());
      tray_ = std::make_unique<Tray>(std::move(icon_theme_path), events_.tray);
      tray_->set_locale(locale_);
    }
    tray_->set_visible(visible);
    return {};
  });
}

void GtkShell::follow_settings(const Settings& settings) {
  run_on_main([&] {
    locale_ = settings.locale;
    if (tray_) tray_->set_locale(locale_);
    // "system" follows the desktop, and any theme other than "dark" or "system" is light.
    dark_ = settings.theme == "dark" || (settings.theme == "system" && desktop_prefers_dark());
    paint_window_background();
    for (const auto& [label, page] : windows_) {
      gtk_window_set_title(page.window, window_title(label, locale_).c_str());
      paint_background(page.view);
    }
  });
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  for (auto& [label, page] : shell.windows_) {
    if (page.view != view) continue;
    // Any load event other than finished, such as a reload starting, marks the page not loaded, so
    // events queue again until it finishes.
    page.loaded = event == WEBKIT_LOAD_FINISHED;
    if (!page.loaded) continue;
    // The queue is emptied before its scripts run, in the order they arrived.
    for (const auto& script : std::exchange(page.waiting_scripts, {})) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  }
}

gboolean GtkShell::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                       gpointer data) {
  const auto& shell = *static_cast<GtkShell*>(data);
  const std::filesystem::path backups =
      shell.events_.backups_folder ? shell.events_.backups_folder() : std::filesystem::path();
  GtkWindow* parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  // A false answer lets WebKit's own handling of the request go on.
  return choose_restore_file(parent, request, backups, shell.locale_) ? TRUE : FALSE;
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event) {
  // The script is built on the calling thread before the hop, and the main thread only evaluates
  // it.
  const std::string script = event_script(event);
  return call_on_main([&]() -> Result<void> {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return fail(ErrorCode::no_window, std::string(label));
    // Unlike deliver_event_to, a page still loading is an error here, not a queue.
    if (!found->second.loaded) return fail(ErrorCode::page_loading);
    webkit_web_view_evaluate_javascript(found->second.view, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

void GtkShell::post_event_to(std::string_view label, std::string_view event,
                             std::string_view detail) {
  // The label and script are copied into the closure because the caller does not wait; a missing
  // or loading page drops the event.
  post_to_main([this, label = std::string(label), script = event_script(event, detail)] {
    const auto found = windows_.find(label);
    if (found == windows_.end() || !found->second.loaded) return;
    webkit_web_view_evaluate_javascript(found->second.view, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void GtkShell::deliver_event_to(std::string_view label, std::string_view event,
                                std::string_view detail) {
  post_to_main([this, label = std::string(label), script = event_script(event, detail)] {
    const auto found = windows_.find(label);
    if (found == windows_.end()) return;
    PageWindow& page = found->second;
    // Queued scripts run from on_load_changed once the page finishes.
    if (!page.loaded) return page.waiting_scripts.push_back(script);
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

std::string GtkShell::selection_for(std::string_view label) {
  // The promise is shared so that the posted closure or the request_text callback, whichever
  // answers, can set it. Calling this on the main thread would block the loop that must run the
  // closure.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto answered = answer->get_future();
  post_to_main([this, label = std::string(label), answer] {
    const auto found = windows_.find(label);
    if (found != windows_.end() && found->second.summoned) {
      // An unknown label, like an unsummoned window, falls through to the current PRIMARY text.
      return answer->set_value(found->second.selection_at_show);
    }
    request_text(GDK_SELECTION_PRIMARY, [answer](std::optional<std::string> text) {
      answer->set_value(std::move(text).value_or(std::string()));
    });
  });
  return answered.get();
}

Result<void> GtkShell::emit(std::string_view event, std::string_view sender) {
  // A sender "main" gives detail {"sender":"main"}; no sender gives none.
  const std::string script = event_script(event, sender_detail(sender));
  run_on_main([&] {
    // Every window gets the script, loaded or not; nothing is queued, and the call always
    // succeeds.
    for (const auto& [label, page] : windows_) {
      webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
  return {};
}

Result<void> GtkShell::open(std::string_view target) {
  return call_on_main([&]() -> Result<void> {
    std::string uri(target);
    // A folder arrives as a path; the default handler is looked up by URI.
    if (uri.find("://") == std::string::npos) {
      GError* error = nullptr;
      const GText file_uri(g_filename_to_uri(uri.c_str(), nullptr, &error));
      if (!file_uri) return glib_failure(error);
      uri = file_uri.get();
    }
    const GObjectPtr<GdkAppLaunchContext> launch(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    GError* error = nullptr;
    const gboolean opened =
        g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), &error);
    if (!opened) return glib_failure(error);
    return {};
  });
}

Result<std::optional<std::string>> GtkShell::pick_folder(std::string_view title) {
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(title), "");
}

Result<std::optional<std::string>> GtkShell::save_file(std::string_view proposed_name) {
  // The title is read on the main thread because locale_ belongs to it.
  const std::string title = call_on_main([&] { return std::string(save_dialog_title(locale_)); });
  return run_file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, std::string(proposed_name));
}

Result<std::optional<std::string>> GtkShell::run_file_dialog(GtkFileChooserAction action,
                                                             std::string title,
                                                             std::string proposed_name) {
  // The dialog lives on the main thread and answers through its response signal; this
  // worker waits for that answer, the main loop keeps running.
  struct Pending {
    std::promise<std::optional<std::string>> answer;
    GtkFileChooserNative* dialog = nullptr;
  };
  // The response handler deletes Pending together with its dialog reference after setting the
  // answer, so this frame only holds the future.
  auto* pending = new Pending;
  std::future<std::optional<std::string>> answer = pending->answer.get_future();
  post_to_main([this, pending, action, title = std::move(title),
                proposed_name = std::move(proposed_name)] {
    pending->dialog =
        gtk_file_chooser_native_new(title.c_str(), main_window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    }
    g_signal_connect(pending->dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* pending = static_cast<Pending*>(data);
                       std::optional<std::string> path;
                       // Any response other than accept, a cancel or a closed dialog, answers with
                       // no path.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         const GText file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                         if (file) path = file.get();
                       }
                       pending->answer.set_value(std::move(path));
                       g_object_unref(dialog);
                       delete pending;
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  });
  return answer.get();
}

Result<OsVersion> GtkShell::os_version() {
  return linux_os_version();
}

void GtkShell::exit(int code) {
  // exit_code_ is atomic because exit may run on any thread, while exit_code() is read after the
  // loop ends; it is set before the quit is posted.
  exit_code_ = code;
  post_to_main([this] {
    // The main window's geometry is saved before the loop is asked to quit.
    if (main_memory_) main_memory_->save();
    g_application_quit(G_APPLICATION(application_));
  });
}

}  // namespace lanjian::gtk
