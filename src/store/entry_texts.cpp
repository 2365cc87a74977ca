/*
 * Caches the entry texts of each owner in partitions. A partition is either marked to be read
 * whole, or holds its texts plus the ids to reread. A change in the database's data_version sends
 * every partition back to a full read. Each text carries a version number that stays the same
 * while the text's json is unchanged.
 */
#include "store/entry_texts.h"

namespace lanjian {

void EntryTextCache::row_written(std::string_view owner, std::string_view id) {
  Partition& written = partition(owner);
  // A partition to be read whole takes this row with the rest.
  if (!written.whole) written.stale.emplace(id);
  written.texts.backed_up = false;
}

void EntryTextCache::partition_written(std::string_view owner) {
  partition(owner).read_again_whole();
}

void EntryTextCache::follow(std::int64_t data_version) {
  if (data_version_ != data_version) {
    for (auto& [owner, held] : partitions_) held.read_again_whole();
  }
  data_version_ = data_version;
}

EntryTextCache::Partition& EntryTextCache::partition(std::string_view owner) {
  const auto found = partitions_.find(owner);
  if (found != partitions_.end()) return found->second;
  return partitions_.try_emplace(std::string(owner)).first->second;
}

void EntryTextCache::stamp(const Texts& held, std::string_view id, EntryText& text) {
  const auto before = held.find(id);
  // Equal json keeps the old version, so a text reread unchanged stays at 4. Changed or new json
  // gets the next counter value, 10 if the last one given was 9.
  text.version = before != held.end() && before->second.json == text.json ? before->second.version
                                                                          : ++last_version_;
}

void EntryTextCache::keep(Partition& partition, std::string_view id, EntryText text) {
  stamp(partition.texts.by_id, id, text);
  partition.texts.by_id.insert_or_assign(std::string(id), std::move(text));
}

void EntryTextCache::replace(Partition& partition, Texts read) {
  for (auto& [id, text] : read) stamp(partition.texts.by_id, id, text);
  partition.texts.by_id = std::move(read);
  // A full read covers every stale id, so the set is emptied and the partition is current.
  partition.stale.clear();
  partition.whole = false;
}

}  // namespace lanjian
