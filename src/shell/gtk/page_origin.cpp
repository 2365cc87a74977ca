#include "shell/gtk/page_origin.h"

namespace lanjian::gtk {

std::string page_url(std::string_view page) {
  std::string url(kPageOrigin);
  url += '/';
  url += page;
  return url;
}

bool is_page_url(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace lanjian::gtk
