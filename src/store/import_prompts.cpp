#include <set>
#include <string_view>
#include <utility>

#include "store/store.h"

namespace lanjian {

Result<ImportCounts> Store::import_prompts(std::string_view owner, std::vector<Prompt> prompts,
                                           bool apply) {
  TRY_ASSIGN(const std::vector<Entry> current, load_entries(owner));
  // Title and body: what another tool's file and this library have in common. Tags differ by
  // tool, and times are the import's own.
  std::set<std::pair<std::string_view, std::string_view>> known;
  for (const Entry& entry : current) {
    if (!entry.prompt.purged_at) known.emplace(entry.prompt.title, entry.prompt.body);
  }
  std::vector<Prompt> added;
  added.reserve(prompts.size());  // the set points into it: nothing may move once in
  ImportCounts counts;
  for (Prompt& prompt : prompts) {
    if (known.contains({prompt.title, prompt.body})) {
      ++counts.duplicates;
      continue;
    }
    added.push_back(std::move(prompt));
    known.emplace(added.back().title, added.back().body);
  }
  counts.added = static_cast<std::int64_t>(added.size());
  if (!apply || added.empty()) return counts;
  TRY(backup(owner, BackupKind::manual));
  TRY(add_as_new(owner, std::move(added)));
  return counts;
}

}  // namespace lanjian
