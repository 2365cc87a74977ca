#include "shell/gtk/page_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "bundle_config.h"
#include "shell/gtk/bundled_resources.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/page_origin.h"

namespace lanjian::gtk {
namespace {

std::string_view content_type(std::string_view path) {
  struct Type {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  for (const Type& known : kTypes) {
    if (path.ends_with(known.suffix)) return known.type;
  }
  return "application/octet-stream";
}

void refuse(WebKitURISchemeRequest* request, GError* failure) {
  const GErrorPtr error(failure);
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  if (!is_page_url(webkit_uri_scheme_request_get_uri(request))) {
    return refuse(request, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                               "不是本应用的页面地址"));
  }
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string resource = std::string(kBundledPageRoot) + path;
  GError* error = nullptr;
  const GBytesPtr bytes(
      g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error));
  if (!bytes) return refuse(request, error);

  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> owned_response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  WebKitURISchemeResponse* response = owned_response.get();
  // With headers of its own, WebKit takes the type from them and ignores the separate
  // content-type call, so the type travels among the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type(path)).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", bundle::kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  register_bundled_resources();
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, nullptr,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace lanjian::gtk
