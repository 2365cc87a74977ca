/*
 * Keeps each user's pull answer in one entry, so pulls that arrive together share one making, and
 * later pulls at the same or an older revision reuse it. answer looks up or claims the entry under
 * the mutex, then, outside the lock, either waits on the entry's shared future or runs make and
 * fulfils the promise. settle records the outcome, then evicts least recently used entries. forget
 * keeps entries_, by_use_ and bytes_ in step and needs the mutex held.
 */
#include "server/pull_cache.h"

#include <exception>
#include <utility>

namespace lanjian::server {
namespace {

// What `make` gave, as the one text every pull of the revision shares.
Result<std::shared_ptr<const std::string>> shared_body(Result<std::string> body) {
  if (!body) return body.failure();
  return std::make_shared<const std::string>(std::move(*body));
}

}  // namespace

Result<CachedPull> PullCache::answer(const std::string& user, std::int64_t revision,
                                     const Make& make) {
  Made waiting;
  std::int64_t kept_revision = revision;
  std::promise<Result<Body>> making;
  std::uint64_t serial = 0;
  {
    const MutexLock lock(mutex_);
    const auto found = entries_.find(user);
    // An entry at revision 7 serves a pull that read 5 or 7 and moves to the front of the use
    // list; a pull that read 8 replaces it.
    if (found != entries_.end() && found->second.revision >= revision) {
      by_use_.splice(by_use_.begin(), by_use_, found->second.use);
      waiting = found->second.made;
      kept_revision = found->second.revision;
    } else {
      if (found != entries_.end()) forget(found);
      serial = ++serials_;
      by_use_.push_front(user);
      entries_.emplace(user,
                       Entry{revision, serial, making.get_future().share(), 0, by_use_.begin()});
    }
  }
  if (waiting.valid()) {
    const Result<Body>& made = waiting.get();
    if (!made) return made.failure();
    return CachedPull{kept_revision, *made};
  }

  Result<Body> made = [&] {
    try {
      return shared_body(make());
    } catch (...) {
      // Those waiting hear the same; the next pull makes the answer again.
      making.set_exception(std::current_exception());
      settle(user, serial, 0);
      throw;
    }
  }();
  making.set_value(made);
  // A failure, or a body larger than byte_limit_, settles with 0 and is forgotten, but this caller
  // still returns it.
  settle(user, serial, made && (*made)->size() <= byte_limit_ ? (*made)->size() : 0);
  if (!made) return made.failure();
  return CachedPull{revision, *made};
}

std::size_t PullCache::bytes_kept() const {
  const MutexLock lock(mutex_);
  return bytes_;
}

void PullCache::settle(const std::string& user, std::uint64_t serial, std::size_t bytes) {
  const MutexLock lock(mutex_);
  const auto found = entries_.find(user);
  // Replaced by a newer revision's, or pushed out, while it was being made.
  if (found == entries_.end() || found->second.serial != serial) return;
  if (bytes == 0) return forget(found);
  found->second.bytes = bytes;
  bytes_ += bytes;
  while (bytes_ > byte_limit_) forget(entries_.find(by_use_.back()));
}

void PullCache::forget(Entries::iterator entry) {
  bytes_ -= entry->second.bytes;
  by_use_.erase(entry->second.use);
  entries_.erase(entry);
}

}  // namespace lanjian::server
