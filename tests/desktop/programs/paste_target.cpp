// A window to paste into, as a user's text editor would be: one GTK text entry. It holds
// the clipboard given on its command line (the user's own, before a pick) and the PRIMARY
// selection (text the user has just selected; an empty argument holds none), prints "ready"
// once it is on screen with the keyboard, then prints the entry's text at every change.
//
//   paste_target TITLE [CLIPBOARD TEXT [PRIMARY TEXT]]

#include <gtk/gtk.h>

#include <cstdio>

namespace {

void print_line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 60);
  gtk_window_move(GTK_WINDOW(window), 20, 20);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     print_line(gtk_entry_get_text(GTK_ENTRY(editable)));
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     print_line("ready");
                     return FALSE;
                   }),
                   nullptr);
  if (argc > 2 && *argv[2]) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), argv[2], -1);
  }
  if (argc > 3) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), argv[3], -1);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
