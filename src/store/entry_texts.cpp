#include "store/entry_texts.h"

namespace lanjian {

void EntryTextCache::row_written(std::string_view owner, std::string_view id) {
  Partition* partition = find(owner);
  if (!partition) return;
  partition->stale.emplace(id);
  partition->texts.backed_up = false;
}

void EntryTextCache::partition_written(std::string_view owner) {
  forget(owner);
}

void EntryTextCache::follow(std::int64_t data_version) {
  if (data_version_ != data_version) partitions_.clear();
  data_version_ = data_version;
}

EntryTextCache::Partition* EntryTextCache::find(std::string_view owner) {
  const auto found = partitions_.find(owner);
  return found == partitions_.end() ? nullptr : &found->second;
}

EntryTextCache::Partition& EntryTextCache::add(std::string_view owner) {
  return partitions_.try_emplace(std::string(owner)).first->second;
}

void EntryTextCache::forget(std::string_view owner) {
  const auto found = partitions_.find(owner);
  if (found != partitions_.end()) partitions_.erase(found);
}

}  // namespace lanjian
