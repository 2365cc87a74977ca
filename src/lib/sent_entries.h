#pragma once

// What each window's page was last sent of the entries, so that its next snapshot can carry
// only what changed: the page rebuilds the rest from the snapshot it holds. Without that
// snapshot (a page just loaded, answers that crossed), the answer is whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/caller.h"
#include "store/entry_texts.h"

namespace lanjian {

struct EntryChanges {
  std::vector<const EntryText*> changed;  // new or different, in id order
  std::vector<std::string> removed;       // ids, in id order
};

// Used with the store held, as the snapshots are built.
class SentEntries {
 public:
  // The desktop has two windows, but a session's client may name any number, and each
  // window's list holds every id: the one answered longest ago is forgotten past this many
  // (its page then gets whole answers again).
  static constexpr std::size_t kWindowsKept = 8;

  // `texts` goes to `caller` as snapshot `ticket`. Returns what changed since the snapshot
  // the caller holds when that is the last one its window was sent (nothing otherwise: the
  // whole list goes), and remembers `texts` as the window's last.
  [[nodiscard]] std::optional<EntryChanges> send(const Caller& caller, const EntryTexts& texts,
                                                 std::uint64_t ticket);

 private:
  struct Sent {
    std::uint64_t ticket = 0;
    std::vector<std::pair<std::string, std::uint64_t>> versions;  // id order
  };
  Sent& window(std::string_view label);

  std::map<std::string, Sent, std::less<>> windows_;
};

}  // namespace lanjian
