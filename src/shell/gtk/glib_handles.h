#pragma once

// Owners for the GLib handles this backend receives: each releases its handle the way GLib
// asks, on every path out of a scope.

#include <glib-object.h>

#include <memory>

namespace lanjian::gtk {

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GTextRelease {
  void operator()(gchar* text) const { g_free(text); }
};
struct GErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesRelease {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GVariantRelease {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

// A GObject (or derived instance) holding one reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;
// A string GLib allocated.
using GText = std::unique_ptr<gchar, GTextRelease>;
using GErrorPtr = std::unique_ptr<GError, GErrorRelease>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesRelease>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantRelease>;

}  // namespace lanjian::gtk
