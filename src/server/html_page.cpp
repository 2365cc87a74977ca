/*
 * Builds the markup shared by the service's pages. escape_html makes text safe, and html_document
 * wraps an escaped title and caller-supplied body markup in a fixed head that links the style
 * sheet at kStylePath. page_style returns that sheet, built once from the bundled colour tokens
 * followed by the layout rules. The body is inserted exactly as given, so a caller must escape any
 * text it puts into it. The .wide, .release and .artifacts rules serve a page that passes "wide"
 * as html_document's layout.
 */
#include "server/html_page.h"

#include "page_colours.h"

namespace lanjian::server {

// Only the five characters that can end an element's text or either kind of quoted attribute
// become entities. Every other byte, including the bytes of UTF-8 sequences, is copied unchanged,
// so "a<b" gives "a&lt;b" and "é" stays as it is.
std::string escape_html(std::string_view text) {
  std::string out;
  // The output is at least as long as the input; each escape adds up to five more bytes.
  out.reserve(text.size());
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

std::string html_document(Language language, std::string_view title, std::string_view layout,
                          std::string_view body) {
  std::string html = "<!doctype html>\n<html lang=\"";
  // Any language other than en is declared as zh-CN.
  html += language == Language::en ? "en" : "zh-CN";
  html +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  // The title is escaped here because it is plain text, while the body further down is not.
  html += escape_html(title);
  html += "</title>\n<link rel=\"stylesheet\" href=\"";
  html += kStylePath;
  html += "\">\n</head>\n<body>\n<main";
  // The layout lands inside a quoted attribute, so it is escaped too; an empty layout writes no
  // class attribute at all, and main keeps the narrow sign-in width.
  if (!layout.empty()) html += " class=\"" + escape_html(layout) + "\"";
  html += ">\n";
  html += body;
  html += "</main>\n</body>\n</html>\n";
  return html;
}

const std::string& page_style() {
  // A function-local static is built on the first call, and C++ makes that initialisation happen
  // once even across threads. Every later call returns the same string, so a returned reference
  // stays valid for the life of the program. The colour tokens come first, ahead of the rules that
  // read them through var().
  static const std::string style = std::string(bundle::kPageColours) + R"css(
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
a { color: var(--accent); }
main.wide { width: min(760px, calc(100vw - 32px)); margin: 24px 0; }
.intro, .empty, .date, .file { color: var(--muted); }
.intro { margin: 0 0 18px; }
.empty { margin: 0; }
.release { padding: 18px 0; border-top: 1px solid var(--line); }
.release:first-of-type { border-top: 0; padding-top: 0; }
.release h2 { margin: 0; font-size: 17px; }
.date { margin: 2px 0 10px; font-size: 13px; }
.notes { margin: 0 0 12px; white-space: pre-wrap; overflow-wrap: anywhere; }
.artifacts { list-style: none; margin: 0; padding: 0; display: grid; gap: 8px; }
.artifacts li { display: flex; flex-wrap: wrap; align-items: baseline; gap: 6px 12px; }
a.download {
  padding: 6px 12px;
  border: 1px solid var(--accent);
  border-radius: 7px;
  color: var(--on-accent);
  background: var(--accent);
  text-decoration: none;
}
.file { font-size: 13px; overflow-wrap: anywhere; }
)css";
  // The same object is returned on every call, so no copy of the sheet is made per request.
  return style;
}

}  // namespace lanjian::server
