// The floor the desktop benchmark measures the application against: a bare GTK window with
// one WebKit view showing a static page of text (floor_page.html: the application's first view
// in its own stylesheets, so the same fonts, weights and sizes), nothing else (no core, no
// tray, no script, no call), in the cheapest configuration the application also uses (an
// ephemeral context with the document viewer's cache, no hardware acceleration). On SIGUSR1 it
// opens a second window whose view shares the first one's web process and shows the same page,
// as the application's quick window does.
//
//   bare_webview TITLE PAGE

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

namespace {

WebKitWebContext* context = nullptr;
WebKitWebView* first_view = nullptr;
const char* title = "bare";
gchar* page_uri = nullptr;

WebKitWebView* open_window(int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  GtkWidget* view = first_view ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                         first_view, "settings", settings, nullptr))
                               : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                         context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_uri);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  return WEBKIT_WEB_VIEW(view);
}

gboolean open_second(gpointer) {
  open_window(460, 560);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    g_printerr("usage: bare_webview TITLE PAGE\n");
    return 2;
  }
  title = argv[1];
  page_uri = g_filename_to_uri(argv[2], nullptr, nullptr);
  if (!page_uri) {
    g_printerr("bare_webview: %s is not an absolute path\n", argv[2]);
    return 2;
  }
  context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  first_view = open_window(980, 720);
  g_unix_signal_add(SIGUSR1, open_second, nullptr);
  gtk_main();
  return 0;
}
