#include <string_view>
#include <unordered_map>

#include "base/uuid.h"
#include "store/store.h"

namespace lanjian {
namespace {

constexpr const char* kInvalidEntry = "备份包含无效条目，未恢复任何内容";
constexpr const char* kInsertEntry =
    "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,?,0)";

// The members a person sees; the rest (times, revision) differ between devices by nature.
bool same_content(const Prompt& a, const Prompt& b) {
  return a.body == b.body && a.title == b.title && a.tags == b.tags && a.deleted_at == b.deleted_at;
}

}  // namespace

Result<std::int64_t> Store::restore(std::string_view owner, const std::vector<Prompt>& prompts) {
  TRY(backup(owner, true));
  for (const Prompt& prompt : prompts) {
    if (!within_limits(prompt, false)) return fail(kInvalidEntry);
  }

  // Matching is against the library as it was before this restore began.
  TRY_ASSIGN(const std::vector<Entry> current, load_entries(owner, false));
  std::unordered_map<std::string_view, const Prompt*> by_id;
  by_id.reserve(current.size());
  for (const Entry& entry : current) by_id.emplace(entry.prompt.id, &entry.prompt);

  TRY_ASSIGN(Transaction transaction, Transaction::begin(connection()));
  TRY_ASSIGN(Statement insert, Statement::prepare(connection(), kInsertEntry));
  std::int64_t count = 0;
  for (const Prompt& original : prompts) {
    if (original.purged_at) continue;
    const auto local = by_id.find(original.id);
    if (local != by_id.end() && same_content(*local->second, original)) continue;

    Prompt added = original;
    if (local != by_id.end()) added.conflict_of = original.id;
    added.id = new_uuid();
    added.revision = 0;
    added.updated_at = now();
    insert.reset();
    insert.bind(1, owner).bind(2, added.id).bind(3, prompt_text(added)).bind(4, new_uuid());
    TRY(insert.run());
    ++count;
  }
  TRY(transaction.commit());
  return count;
}

}  // namespace lanjian
