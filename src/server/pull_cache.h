#pragma once

// Each account's pull answer as the service last made it, compressed, so that the devices of
// one account pulling after a change cost one reading and one compression between them.
//
// An answer is kept with the account's revision read before it was made, so it is at least
// that new, and it serves only a pull that read that revision or an older one: a pull never
// gets a library older than the storage's, whichever server of a database made the change.
// Within the byte limit the least recently used answers go first; one beyond the limit is
// made, handed out and not kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/mutex.h"
#include "base/result.h"

namespace lanjian::server {

struct CachedPull {
  std::int64_t revision = 0;  // what the answer is at least as new as
  std::shared_ptr<const std::string> body;
};

class PullCache {
 public:
  using Make = std::function<Result<std::string>()>;

  explicit PullCache(std::size_t byte_limit) : byte_limit_(byte_limit) {}

  // The answer for `user` at `revision` or newer: the one kept, else made by `make`, once
  // however many pulls ask for it at the same time (the others wait for it). A failure is
  // handed to all of them and nothing is kept.
  [[nodiscard]] Result<CachedPull> answer(const std::string& user, std::int64_t revision,
                                          const Make& make);

  // The bytes of the answers kept.
  [[nodiscard]] std::size_t bytes_kept() const;

 private:
  using Body = std::shared_ptr<const std::string>;
  using Made = std::shared_future<Result<Body>>;
  struct Entry {
    std::int64_t revision;
    std::uint64_t serial;  // which making it is, so a late maker never settles another's
    Made made;
    std::size_t bytes = 0;  // 0 while it is being made
    std::list<std::string>::iterator use;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  // Records the making `serial` of `user`'s answer as done: kept within the limit when
  // `bytes` is set, forgotten otherwise.
  void settle(const std::string& user, std::uint64_t serial, std::size_t bytes);
  void forget(Entries::iterator entry) REQUIRES(mutex_);

  const std::size_t byte_limit_;
  mutable Mutex mutex_;
  Entries entries_ GUARDED_BY(mutex_);
  std::list<std::string> by_use_ GUARDED_BY(mutex_);  // the most recently used first
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t serials_ GUARDED_BY(mutex_) = 0;
};

}  // namespace lanjian::server
