/*
 * Builds the sign-in page's HTML as one string from a LoginPage: a heading, an optional error,
 * and, when the form is offered, a POST form that carries the return link and CSRF token as hidden
 * fields and refills the given email. login_page_policy gives the matching Content-Security-Policy
 * text, which lets forms post only to the page itself and to the application's URL scheme.
 */
#include "server/login_page.h"

#include "bundle_config.h"
#include "server/html_page.h"

namespace lanjian::server {
namespace {

// Only the value passes through escape_html; the name is written as given, and both callers here
// pass fixed names.
std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escape_html(value) +
         "\">";
}

}  // namespace

std::string login_page_policy() {
  return std::string("default-src 'none'; style-src 'self'; form-action 'self' ") +
         bundle::kUrlScheme + ":; frame-ancestors 'none'; base-uri 'none'";
}

std::string login_page_html(const LoginPage& page) {
  // Each text comes in the page's language and is copied out of its string_view so it can be
  // joined with +.
  const auto t = [&](Message message) { return std::string(text(message, page.language)); };
  std::string body = "<h1>" + t(Message::page_heading) + "</h1>\n";
  if (page.error) body += "<p class=\"error\" role=\"alert\">" + t(*page.error) + "</p>\n";
  if (page.form) {
    body += "<form method=\"post\" action=\"/login/\">\n";
    if (page.return_link) body += hidden("return", *page.return_link);
    body += hidden("csrf", page.csrf) + "\n";
    // The field to type in next has the focus: the password's once the address is known.
    const std::string_view email_focus = page.email.empty() ? " autofocus" : "";
    const std::string_view password_focus = page.email.empty() ? "" : " autofocus";
    body += "<label>" + t(Message::email_label) +
            "<input type=\"email\" name=\"email\" autocomplete=\"username\" required value=\"" +
            escape_html(page.email) + "\"" + std::string(email_focus) + "></label>\n";
    body += "<label>" + t(Message::password_label) +
            "<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
            "required" +
            std::string(password_focus) + "></label>\n";
    body += "<button type=\"submit\">" + t(Message::submit) + "</button>\n";
    if (page.signup) {
      body += "<button type=\"submit\" name=\"signup\" value=\"1\" class=\"secondary\">" +
              t(Message::signup_submit) + "</button>\n";
    }
    body += "</form>\n";
  }
  return html_document(page.language, t(Message::page_title), {}, body);
}

}  // namespace lanjian::server
