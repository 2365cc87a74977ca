#pragma once

// The sign-in page: one HTML document with an email/password form, in the application's
// colours (html_page.h), with no script and no remote resource.

#include <optional>
#include <string>
#include <string_view>

#include "server/messages.h"

namespace lanjian::server {

// Nothing but the page's own style sheet loads; the form may post only to the page, whose
// answer sends the browser on to the application's link.
[[nodiscard]] std::string login_page_policy();

struct LoginPage {
  Language language = Language::zh;
  // The form's hidden `return` field when valid; none when the library page's sign-in asked
  // for no link.
  std::optional<std::string> return_link;
  bool form = true;  // false when the link is not one the page may return to
  std::string csrf;
  std::optional<Message> error;
  bool signup = false;
  // The address a refused attempt gave, offered again so only the password is typed anew.
  std::string email;
};

[[nodiscard]] std::string login_page_html(const LoginPage& page);

}  // namespace lanjian::server
