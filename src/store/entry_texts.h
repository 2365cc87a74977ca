#pragma once

// The snapshot's text of every entry, kept per owner between snapshots, so that
// the snapshot of a library that did not change is a copy. Each write of the
// store marks its row (or the whole partition) stale and the next read takes
// only those rows again; a commit from another connection (another process)
// changes `PRAGMA data_version`, and every partition is read again. Marking
// rather than replacing keeps the texts true when a transaction rolls back.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lanjian {

struct EntryText {
  std::string json;  // the entry as the snapshot writes it: compact, keys sorted
  // Differs from that of every other text this process has held, unless the text is the
  // same: what a reader was sent is told apart from what it was not by this alone.
  std::uint64_t version = 0;
  bool purged = false;
  std::optional<std::string> deleted_at;  // of an entry in the trash, for its expiry
};

struct EntryTexts {
  // In id order, as the full load.
  std::map<std::string, EntryText, std::less<>> by_id;
  // The automatic backup holds exactly these entries, or is being written with them.
  bool backed_up = false;
};

class EntryTextCache {
 public:
  using Texts = decltype(EntryTexts::by_id);

  // A row of `owner` was written (or deleted).
  void row_written(std::string_view owner, std::string_view id);
  // Any row of `owner` may have changed.
  void partition_written(std::string_view owner);
  // Every row may have changed when `data_version` differs from the one the texts were read
  // at.
  void follow(std::int64_t data_version);

  struct Partition {
    EntryTexts texts;
    std::set<std::string, std::less<>> stale;  // ids to read again
    bool whole = true;                         // every row is to be read again

    // The texts stay until then, so that a text read again unchanged keeps its version.
    void read_again_whole() {
      whole = true;
      texts.backed_up = false;
    }
  };
  // The owner's partition, made (to be read whole) when it is not held.
  [[nodiscard]] Partition& partition(std::string_view owner);
  // Keeps `text` under `id`, with the version of the text it replaces when it is the same
  // text, else a new one.
  void keep(Partition& partition, std::string_view id, EntryText text);
  // Replaces every text of `partition` with `read`, versioned as `keep` does.
  void replace(Partition& partition, Texts read);

 private:
  void stamp(const Texts& held, std::string_view id, EntryText& text);

  std::map<std::string, Partition, std::less<>> partitions_;
  std::optional<std::int64_t> data_version_;
  std::uint64_t last_version_ = 0;
};

}  // namespace lanjian
