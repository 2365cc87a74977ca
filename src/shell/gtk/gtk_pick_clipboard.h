#pragma once

// The pick's clipboard on GTK: what the clipboard and PRIMARY held when the picker was
// summoned (text; a program offering only other types, an image say, cannot be given back
// and the clipboard is left empty instead), and the pick offered from this process so that
// the program pasting it is seen reading it.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/gtk/pick_paste.h"

namespace lanjian::gtk {

class GtkPickClipboard final : public PickClipboard {
 public:
  GtkPickClipboard() = default;
  GtkPickClipboard(const GtkPickClipboard&) = delete;
  GtkPickClipboard& operator=(const GtkPickClipboard&) = delete;
  ~GtkPickClipboard() override;

  void remember() override;
  void offer_pick(bool primary, std::function<void()> ready, std::function<void()> taken) override;
  void give_back() override;

 private:
  struct Kept {
    std::optional<std::string> clipboard;
    std::optional<std::string> primary;
  };
  static void on_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer self);
  static void on_clear(GtkClipboard*, gpointer) {}
  static gboolean on_taken(gpointer self);
  void offer(GtkClipboard* clipboard);

  Kept kept_;
  std::string pick_;
  bool primary_ = false;
  std::function<void()> taken_;
  guint taken_timer_ = 0;
};

}  // namespace lanjian::gtk
