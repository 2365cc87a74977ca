#include <string_view>
#include <unordered_map>

#include "store/store.h"

namespace lanjian {
namespace {

// The words and whether the prompt is in the trash: times and the revision differ between
// devices by nature, and a prompt resolved since the backup is no new content.
bool same_content(const Prompt& a, const Prompt& b) {
  return same_in(FieldRole::words, a, b) && a.deleted_at == b.deleted_at;
}

}  // namespace

Result<std::int64_t> Store::restore(std::string_view owner, const std::vector<Prompt>& prompts) {
  TRY(backup(owner, BackupKind::manual));
  for (const Prompt& prompt : prompts) {
    if (!within_limits(prompt, TagCheck::length_only)) return fail(ErrorCode::invalid_backup_entry);
  }

  // Matching is against the library as it was before this restore began.
  TRY_ASSIGN(const std::vector<Entry> current, load_entries(owner));
  std::unordered_map<std::string_view, const Prompt*> by_id;
  by_id.reserve(current.size());
  for (const Entry& entry : current) by_id.emplace(entry.prompt.id, &entry.prompt);

  std::vector<Prompt> added;
  const std::string stamp = now();
  for (const Prompt& original : prompts) {
    if (original.purged_at) continue;
    const auto local = by_id.find(original.id);
    if (local != by_id.end() && same_content(*local->second, original)) continue;

    Prompt copy = original;
    if (local != by_id.end()) copy.conflict_of = original.id;
    copy.updated_at = stamp;
    added.push_back(std::move(copy));
  }
  const auto count = static_cast<std::int64_t>(added.size());
  TRY(add_as_new(owner, std::move(added)));
  return count;
}

}  // namespace lanjian
