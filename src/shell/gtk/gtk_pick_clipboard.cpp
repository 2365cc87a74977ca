/*
 * Keeps the text that the clipboard and PRIMARY held, offers a pick from this process, and puts
 * the kept text back afterwards. remember() asks GTK for both selections' text and stores whatever
 * later arrives. offer_pick() reads the clipboard text the page has just written and keeps it as
 * the pick. It then claims the clipboard, and PRIMARY when asked, with this object as owner, and
 * calls ready. Each read by another program goes through on_get; the first read after an offer
 * starts a timer whose end calls taken once. give_back() restores the kept text, or clears a
 * selection whose kept text was none.
 */
#include "shell/gtk/gtk_pick_clipboard.h"

#include <utility>

#include "shell/gtk/selection_text.h"

namespace lanjian::gtk {
namespace {

// A program may read a pasted text more than once in a row (another type of it, say); the
// clipboard is given back this long after the first read.
constexpr unsigned kAfterTakenMs = 150;

GtkClipboard* clipboard_of(GdkAtom selection) {
  return gtk_clipboard_get_for_display(gdk_display_get_default(), selection);
}

// With no kept text the selection is cleared rather than left holding the pick from this process.
void put_back(GdkAtom selection, const std::optional<std::string>& text) {
  GtkClipboard* clipboard = clipboard_of(selection);
  if (text) {
    gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
  } else {
    gtk_clipboard_clear(clipboard);
  }
}

}  // namespace

GtkPickClipboard::~GtkPickClipboard() {
  // The timer's callback holds a raw pointer to this object, so a pending timer must be removed
  // before the object goes.
  if (taken_timer_) g_source_remove(taken_timer_);
}

void GtkPickClipboard::remember() {
  request_text(GDK_SELECTION_CLIPBOARD,
               [this](std::optional<std::string> text) { kept_.clipboard = std::move(text); });
  request_text(GDK_SELECTION_PRIMARY,
               [this](std::optional<std::string> text) { kept_.primary = std::move(text); });
}

void GtkPickClipboard::offer_pick(bool primary, std::function<void()> ready,
                                  std::function<void()> taken) {
  request_text(GDK_SELECTION_CLIPBOARD,
               [this, primary, ready = std::move(ready),
                taken = std::move(taken)](std::optional<std::string> text) {
                 // The page has just written it; without it there is nothing to paste.
                 if (!text) return;
                 // A new pick drops the previous pick's timer, so the timer restarts on the first
                 // read of this pick.
                 if (taken_timer_) g_source_remove(std::exchange(taken_timer_, 0));
                 pick_ = std::move(*text);
                 primary_ = primary;
                 taken_ = taken;
                 offer(clipboard_of(GDK_SELECTION_CLIPBOARD));
                 if (primary) offer(clipboard_of(GDK_SELECTION_PRIMARY));
                 ready();
               });
}

// The target table lists every text type GTK knows, so a program asking for any of them gets the
// pick. The table is freed right after the call, which relies on GTK copying it.
void GtkPickClipboard::offer(GtkClipboard* clipboard) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), on_get, on_clear,
                              this);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
}

void GtkPickClipboard::on_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer that) {
  auto& self = *static_cast<GtkPickClipboard*>(that);
  gtk_selection_data_set_text(data, self.pick_.c_str(), static_cast<gint>(self.pick_.size()));
  // Later reads neither restart a running timer nor start one once taken_ has been used and
  // cleared.
  if (!self.taken_timer_ && self.taken_) {
    self.taken_timer_ = g_timeout_add(kAfterTakenMs, on_taken, that);
  }
}

gboolean GtkPickClipboard::on_taken(gpointer that) {
  auto& self = *static_cast<GtkPickClipboard*>(that);
  self.taken_timer_ = 0;
  // taken_ is emptied before it runs, so it fires at most once per pick.
  if (const auto taken = std::exchange(self.taken_, nullptr)) taken();
  return G_SOURCE_REMOVE;
}

void GtkPickClipboard::give_back() {
  put_back(GDK_SELECTION_CLIPBOARD, kept_.clipboard);
  // PRIMARY is restored only if the last pick also claimed it. primary_ is reset, so a second
  // give_back touches only the clipboard.
  if (std::exchange(primary_, false)) put_back(GDK_SELECTION_PRIMARY, kept_.primary);
}

}  // namespace lanjian::gtk
