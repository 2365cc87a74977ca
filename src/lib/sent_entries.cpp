#include "lib/sent_entries.h"

namespace lanjian {
namespace {

// One walk over both lists, each in id order.
EntryChanges compare(const std::vector<std::pair<std::string, std::uint64_t>>& before,
                     const EntryTexts& now) {
  EntryChanges changes;
  auto old = before.begin();
  for (const auto& [id, text] : now.by_id) {
    while (old != before.end() && old->first < id) changes.removed.push_back((old++)->first);
    const bool kept = old != before.end() && old->first == id;
    if (!kept || old->second != text.version) changes.changed.push_back(&text);
    if (kept) ++old;
  }
  for (; old != before.end(); ++old) changes.removed.push_back(old->first);
  return changes;
}

}  // namespace

std::optional<EntryChanges> SentEntries::send(const Caller& caller, const EntryTexts& texts,
                                              std::uint64_t ticket) {
  // A script keeps no snapshot: nothing to compare with, nothing to remember.
  if (caller.window.empty()) return std::nullopt;
  Sent& sent = windows_.try_emplace(std::string(caller.window)).first->second;
  std::optional<EntryChanges> changes;
  if (sent.ticket != 0 && caller.held == sent.ticket) changes = compare(sent.versions, texts);
  sent.ticket = ticket;
  sent.versions.clear();
  sent.versions.reserve(texts.by_id.size());
  for (const auto& [id, text] : texts.by_id) sent.versions.emplace_back(id, text.version);
  return changes;
}

}  // namespace lanjian
