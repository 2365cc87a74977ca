/*
 * Renders a library as readable Markdown: a header, then for each selected unpurged entry its
 * title heading, any trash and conflict status lines, a tags line and the body, each closed by a
 * horizontal rule. export_text loads the owner's entries and renders them.
 */
#include "store/render.h"

#include <string_view>
#include <unordered_set>

#include "store/store.h"

namespace lanjian {
namespace {

constexpr std::string_view kHeader = "# 岚笺\n\n";
constexpr std::string_view kTrashLine = "状态：回收站\n\n";
constexpr std::string_view kConflictLine = "状态：冲突副本（保留待处理）\n\n";
constexpr std::string_view kTagsLabel = "标签：";
constexpr std::string_view kRule = "\n\n---\n\n";

// Carriage returns and newlines in the title become spaces, so the heading stays one line; only
// the bytes just appended are scanned.
void append_title(std::string& out, std::string_view title) {
  out += "## ";
  const std::size_t start = out.size();
  out += title;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
  out += "\n\n";
}

void append_entry(std::string& out, const Prompt& p) {
  append_title(out, p.title);
  if (p.deleted_at) out += kTrashLine;
  if (p.conflict_of) out += kConflictLine;
  if (!p.tags.empty()) {
    out += kTagsLabel;
    for (std::size_t i = 0; i < p.tags.size(); ++i) {
      if (i > 0) out += ", ";
      out += p.tags[i];
    }
    out += "\n\n";
  }
  out += p.body;
  out += kRule;
}

}  // namespace

// The reservation adds 64 bytes per entry to title and body sizes; tags are not counted, so the
// string may still grow.
std::string render_text(const std::vector<Entry>& entries, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> selected(ids.begin(), ids.end());
  std::size_t size = kHeader.size();
  for (const Entry& entry : entries) {
    size += entry.prompt.title.size() + entry.prompt.body.size() + 64;
  }
  std::string out;
  out.reserve(size);
  out += kHeader;
  for (const Entry& entry : entries) {
    const Prompt& p = entry.prompt;
    if (p.purged_at) continue;
    // An empty id list selects every entry; listed ids that match no entry are ignored.
    if (!selected.empty() && !selected.contains(p.id)) continue;
    append_entry(out, p);
  }
  return out;
}

Result<std::string> Store::export_text(std::string_view owner, const std::vector<std::string>& ids,
                                       std::string_view format) {
  TRY_ASSIGN(const std::vector<Entry> entries, load_entries(owner));
  std::string text = render_text(entries, ids);
  // Checked last on purpose: a read failure is the more useful message.
  if (format != "md" && format != "txt") return fail(ErrorCode::export_format);
  return text;
}

}  // namespace lanjian
