#include "server/login_page.h"

#include "bundle_config.h"

namespace lanjian::server {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escaped(value) +
         "\">";
}

}  // namespace

std::string login_page_policy() {
  return std::string("default-src 'none'; style-src 'self'; form-action 'self' ") +
         bundle::kUrlScheme + ":; frame-ancestors 'none'; base-uri 'none'";
}

std::string login_page_html(const LoginPage& page) {
  const auto t = [&](Message message) { return std::string(text(message, page.language)); };
  std::string html = "<!doctype html>\n<html lang=\"";
  html += page.language == Language::en ? "en" : "zh-CN";
  html +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  html += t(Message::page_title);
  html += "</title>\n<link rel=\"stylesheet\" href=\"";
  html += kLoginStylePath;
  html += "\">\n</head>\n<body>\n<main>\n<h1>";
  html += t(Message::page_heading);
  html += "</h1>\n";
  if (page.error) html += "<p class=\"error\" role=\"alert\">" + t(*page.error) + "</p>\n";
  if (page.form) {
    html += "<form method=\"post\" action=\"/login/\">\n";
    html += hidden("return", page.return_link) + hidden("csrf", page.csrf) + "\n";
    html += "<label>" + t(Message::email_label) +
            "<input type=\"email\" name=\"email\" autocomplete=\"username\" required "
            "autofocus></label>\n";
    html += "<label>" + t(Message::password_label) +
            "<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
            "required></label>\n";
    html += "<button type=\"submit\">" + t(Message::submit) + "</button>\n";
    if (page.signup) {
      html += "<button type=\"submit\" name=\"signup\" value=\"1\" class=\"secondary\">" +
              t(Message::signup_submit) + "</button>\n";
    }
    html += "</form>\n";
  }
  html += "</main>\n</body>\n</html>\n";
  return html;
}

std::string_view login_style() {
  return R"css(:root {
  --paper: #fff;
  --surface: #f5f7f6;
  --ink: #202725;
  --muted: #56625d;
  --line: #dce3df;
  --accent: #0f766e;
  --danger: #a53131;
  --on-accent: #fff;
  color-scheme: light;
}
@media (prefers-color-scheme: dark) {
  :root {
    --paper: #171c1a;
    --surface: #202723;
    --ink: #edf3ef;
    --muted: #aab9b0;
    --line: #3b4840;
    --accent: #6dd5bd;
    --danger: #ffabab;
    --on-accent: #0d1512;
    color-scheme: dark;
  }
}
*, *::before, *::after { box-sizing: border-box; }
body {
  margin: 0;
  min-height: 100vh;
  display: grid;
  place-items: center;
  font-family: 'IBM Plex Sans', 'PingFang SC', 'Microsoft YaHei', system-ui, sans-serif;
  font-size: 15px;
  line-height: 1.5;
  color: var(--ink);
  background: var(--surface);
}
main {
  width: min(360px, calc(100vw - 32px));
  padding: 28px;
  background: var(--paper);
  border: 1px solid var(--line);
  border-radius: 7px;
}
h1 { margin: 0 0 20px; font-size: 20px; }
form { display: grid; gap: 14px; }
label { display: grid; gap: 4px; color: var(--muted); }
input {
  font: inherit;
  color: var(--ink);
  background: var(--paper);
  padding: 8px 10px;
  border: 1px solid var(--line);
  border-radius: 7px;
}
input:focus-visible, button:focus-visible { outline: 2px solid var(--accent); outline-offset: 1px; }
button {
  font: inherit;
  padding: 8px 12px;
  border: 1px solid var(--accent);
  border-radius: 7px;
  color: var(--on-accent);
  background: var(--accent);
  cursor: pointer;
}
button.secondary { color: var(--accent); background: transparent; }
.error { color: var(--danger); margin: 0 0 14px; }
)css";
}

}  // namespace lanjian::server
