#include "lib/sent_entries.h"

#include <algorithm>

namespace lanjian {

SentEntries::Sent& SentEntries::window(std::string_view label) {
  if (const auto found = windows_.find(label); found != windows_.end()) return found->second;
  if (windows_.size() >= kWindowsKept) {
    // Tickets grow with every snapshot: the smallest was sent longest ago.
    windows_.erase(std::min_element(
        windows_.begin(), windows_.end(),
        [](const auto& a, const auto& b) { return a.second.ticket < b.second.ticket; }));
  }
  return windows_.try_emplace(std::string(label)).first->second;
}

std::optional<EntryChanges> SentEntries::send(const Caller& caller, const EntryTexts& texts,
                                              std::uint64_t ticket) {
  // A script keeps no snapshot: nothing to compare with, nothing to remember.
  if (caller.window.empty()) return std::nullopt;
  Sent& sent = window(caller.window);
  const bool holds_last = sent.ticket != 0 && caller.held == sent.ticket;
  // One walk over both lists, each in id order; the ids kept move into the new list, so a
  // large library's answer allocates only for what changed. The changes are gathered only
  // for a page that can use them.
  EntryChanges changes;
  std::vector<std::pair<std::string, std::uint64_t>> now;
  now.reserve(texts.by_id.size());
  auto old = sent.versions.begin();
  for (const auto& [id, text] : texts.by_id) {
    for (; old != sent.versions.end() && old->first < id; ++old) {
      if (holds_last) changes.removed.push_back(std::move(old->first));
    }
    const bool kept = old != sent.versions.end() && old->first == id;
    if (holds_last && (!kept || old->second != text.version)) changes.changed.push_back(&text);
    if (kept) {
      now.emplace_back(std::move(old->first), text.version);
      ++old;
    } else {
      now.emplace_back(id, text.version);
    }
  }
  for (; holds_last && old != sent.versions.end(); ++old) {
    changes.removed.push_back(std::move(old->first));
  }
  sent.ticket = ticket;
  sent.versions = std::move(now);
  if (!holds_last) return std::nullopt;
  return changes;
}

}  // namespace lanjian
