#pragma once

// The paste key pressed through the RemoteDesktop portal's keyboard, on Wayland, where no
// program may send keys to another's window by itself. The user is asked once, at the first
// paste; the portal's restore token is kept in the configuration folder so that later
// starts are allowed without asking again. The compositor gives the keyboard back to the
// window the user came from when the picker hides, so which window that is is not known:
// every window gets Ctrl+V (a terminal then gets the program's Ctrl+V, not a paste).

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/gtk/paste_keyboard.h"

namespace lanjian::gtk {

// Whether the session's portal offers RemoteDesktop (asked once; it blocks for at most a
// short time).
[[nodiscard]] bool remote_desktop_portal_offered();

class PortalPasteKeyboard final : public PasteKeyboard {
 public:
  // `token_file` keeps the user's consent across starts.
  explicit PortalPasteKeyboard(std::filesystem::path token_file);
  PortalPasteKeyboard(const PortalPasteKeyboard&) = delete;
  PortalPasteKeyboard& operator=(const PortalPasteKeyboard&) = delete;
  ~PortalPasteKeyboard() override;

  [[nodiscard]] std::optional<PasteKey> key_for(unsigned long window) override;
  void press(unsigned long window, const PasteKey& key,
             std::function<void(bool pressed)> done) override;

 private:
  enum class Stage { idle, starting, started, refused };
  struct Waiting {
    PasteKey key;
    std::function<void(bool)> done;
  };

  static void on_signal(GDBusConnection*, const char*, const char* path, const char*,
                        const char* signal, GVariant* parameters, gpointer self);
  void start_session();
  void answered(const std::string& path, guint32 response, GVariant* results);
  void call(const char* method, GVariant* parameters);
  // A short pause first: the compositor gives the keyboard back when the picker hides.
  void send_later(const PasteKey& key, std::function<void(bool)> done);
  void send(const PasteKey& key);
  void settle(bool started);

  std::filesystem::path token_file_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  guint signals_ = 0;
  Stage stage_ = Stage::idle;
  std::string session_;
  std::string create_path_;
  std::string select_path_;
  std::string start_path_;
  std::vector<Waiting> waiting_;
};

}  // namespace lanjian::gtk
