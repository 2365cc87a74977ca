/*
 * Builds the localized HTML downloads page. It has one section per release, listing each artifact
 * with a download link and a link to its .minisig signature, all inside html_document's frame. It
 * also gives the page's content security policy.
 */
#include "server/download_page.h"

#include "server/html_page.h"
#include "server/updates.h"

namespace lanjian::server {
namespace {

// Kinds without a translated label show their own text.
std::string kind_label(std::string_view kind, Language language) {
  if (kind == kPortableKind) return std::string(text(Message::kind_portable, language));
  if (kind == "deb") return std::string(text(Message::kind_deb, language));
  if (kind == "server-deb") return std::string(text(Message::kind_server_deb, language));
  return std::string(kind);
}

// The day of an RFC 3339 time; any other text as it is.
std::string_view day_of(std::string_view pub_date) {
  // Takes the first ten characters only when the fifth and eighth are dashes. Anything shorter, or
  // shaped otherwise, is shown whole.
  const bool dated = pub_date.size() >= 10 && pub_date[4] == '-' && pub_date[7] == '-';
  return dated ? pub_date.substr(0, 10) : pub_date;
}

std::string link(std::string_view href, std::string_view label, std::string_view css_class) {
  // The href and label are HTML-escaped, and the download attribute asks the browser to save the
  // file.
  std::string html = "<a href=\"" + escape_html(href) + "\"";
  if (!css_class.empty()) html += " class=\"" + std::string(css_class) + "\"";
  return html + " download>" + escape_html(label) + "</a>";
}

std::string release_html(const Release& release, Language language) {
  std::string html = "<section class=\"release\">\n<h2>" + escape_html(release.version) + "</h2>\n";
  html += "<p class=\"date\">" + escape_html(day_of(release.pub_date)) + "</p>\n";
  if (!release.notes.empty()) {
    html += "<div class=\"notes\">" + escape_html(release.notes) + "</div>\n";
  }
  html += "<ul class=\"artifacts\">\n";
  for (const Artifact& artifact : release.artifacts) {
    // The signature sits beside the file, at the same path with .minisig appended.
    const std::string path = download_path(release, artifact.file);
    const std::string label =
        kind_label(artifact.kind, language) + " · " + artifact.target + " " + artifact.arch;
    html += "<li>" + link(path, label, "download") + "<span class=\"file\">" +
            escape_html(artifact.file) + "</span>" +
            link(path + ".minisig", text(Message::signature_link, language), {}) + "</li>\n";
  }
  return html + "</ul>\n</section>\n";
}

}  // namespace

std::string download_page_html(const std::vector<Release>& releases, Language language) {
  const auto t = [&](Message message) { return std::string(text(message, language)); };
  std::string body = "<h1>" + t(Message::downloads_heading) + "</h1>\n";
  // With no releases, the page says so instead of showing the intro.
  if (releases.empty()) {
    body += "<p class=\"empty\">" + t(Message::no_releases) + "</p>\n";
  } else {
    body += "<p class=\"intro\">" + t(Message::downloads_intro) + "</p>\n";
    for (const Release& release : releases) body += release_html(release, language);
  }
  return html_document(language, t(Message::downloads_title), "wide", body);
}

// Allows nothing by default: styles come only from the page's own origin, forms cannot submit, no
// page can frame it, and no script runs.
std::string download_page_policy() {
  return "default-src 'none'; style-src 'self'; form-action 'none'; frame-ancestors 'none'; "
         "base-uri 'none'";
}

}  // namespace lanjian::server
