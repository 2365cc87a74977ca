#include "shell/gtk/bundled_resources.h"

#include <gtk/gtk.h>

#include <mutex>

// The generated bundle is C; its registration function has C linkage.
extern "C" {
#include "bundled_resource_data.h"
}

namespace lanjian::gtk {

void register_bundled_resources() {
  static std::once_flag registered;
  std::call_once(registered, [] { lanjian_bundled_register_resource(); });
}

void use_bundled_window_icons() {
  register_bundled_resources();
  GList* icons = nullptr;
  for (const char* size : {"32x32", "128x128", "128x128@2x"}) {
    const std::string path = std::string("/app/lanjian/icons/") + size + ".png";
    // A missing size is the build's fault and shows as a missing icon, never as a failure.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace lanjian::gtk
