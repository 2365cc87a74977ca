/*
 * Counts sign-in and sign-up attempts in the storage and decides whether each may go on. A reserve
 * call first prunes old records now and then. It then counts the attempt on each counter it
 * concerns through count, which records those counters in the Reservation. A counter above its
 * limit yields Limited with the seconds left in its window. Once the outcome is known, signed_in
 * or unchecked takes counts back only from the counters held in that Reservation.
 */
#include "server/attempt_limiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "server/answer.h"
#include "server/secrets.h"

namespace lanjian::server {
namespace {

constexpr std::int64_t kMinute = std::int64_t{60} * 1000;

// A limit on one counter: more than `limit` attempts within `window_ms` are refused, and `scope`
// names the counter in the storage.
struct Rule {
  const char* scope;
  std::int64_t limit;
  std::int64_t window_ms;
};

// More than a person mistypes, far fewer than a guesser needs.
constexpr Rule kPairFailures{"pair", 5, 15 * kMinute};
constexpr Rule kAddressFailures{"address", 20, 15 * kMinute};
// Sign-ins of any outcome: each costs a password check.
constexpr Rule kAddressHour{"address-hour", 30, 60 * kMinute};
// Beyond this the account is being guessed from many addresses: the unknown ones slow down.
constexpr Rule kAccountFailures{"account", 10, 15 * kMinute};
// The one attempt a minute shared by all unknown addresses of an account that is being guessed,
// keyed by the email alone.
constexpr Rule kUnknownAddresses{"account-unknown", 1, kMinute};
constexpr Rule kSignUps{"signup", 5, 60 * kMinute};

// Ninety days in milliseconds: how long a signed-in address stays known.
constexpr std::int64_t kKnownFor = std::int64_t{90} * 24 * 60 * kMinute;
constexpr std::int64_t kPruneEvery = 15 * kMinute;
// Longer addresses (only a proxy's X-Forwarded-For could send one) are kept as a hash.
constexpr std::size_t kLongestAddress = 64;

AttemptCounter counter(const Rule& rule, std::string subject) {
  return AttemptCounter{rule.scope, std::move(subject), rule.window_ms};
}

// Refused by `count`'s counter until its window ends.
std::variant<Reservation, Limited> limited(const AttemptCount& count, std::int64_t now) {
  // Rounds up to whole seconds, at least 1. For example, 1,500 ms left gives 2, and a window
  // already past its end gives 1, so a client is never told to retry at once.
  const std::int64_t left = std::max<std::int64_t>(count.window_end - now, 1);
  return Limited{static_cast<int>((left + 999) / 1000)};
}

}  // namespace

std::string address_key(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> written{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    // The ::ffff:0:0/96 prefix of an IPv4 address written as IPv6; it is keyed as the plain IPv4
    // address, so both spellings share counters.
    constexpr std::array<unsigned char, 12> kMappedV4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMappedV4.begin(), kMappedV4.end(), bytes.begin())) {
      inet_ntop(AF_INET, bytes.data() + kMappedV4.size(), written.data(), written.size());
      return written.data();
    }
    // Keeps only the first 64 bits, so every address of one network maps to one key. For example,
    // 2001:db8::1 and 2001:db8::2 both give 2001:db8::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    inet_ntop(AF_INET6, bytes.data(), written.data(), written.size());
    return std::string(written.data()) + "/64";
  }
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    inet_ntop(AF_INET, bytes.data(), written.data(), written.size());
    return written.data();
  }
  // Text that reads as no address is kept as it is, hashed once it is longer than 64 characters.
  if (text.size() > kLongestAddress) return "#" + token_hash(text);
  return text;
}

Result<std::variant<Reservation, Limited>> AttemptLimiter::reserve_sign_in(std::string_view email,
                                                                           const User* user,
                                                                           std::string_view address,
                                                                           std::int64_t now) {
  prune(now);
  Reservation reservation;
  // The address's counters first: an address over its limits adds no rows for the accounts
  // it names, so guessing at random emails cannot fill the table.
  TRY_ASSIGN(const auto by_address, count(reservation,
                                          {counter(kAddressFailures, std::string(address)),
                                           counter(kAddressHour, std::string(address))},
                                          now));
  // Each count includes the attempt just counted, so with a limit of 20 the 21st attempt is
  // refused, and it stays counted.
  if (by_address[0].attempts > kAddressFailures.limit) return limited(by_address[0], now);
  if (by_address[1].attempts > kAddressHour.limit) return limited(by_address[1], now);
  TRY_ASSIGN(const auto by_account,
             count(reservation,
                   {counter(kPairFailures, std::string(email) + " " + std::string(address)),
                    counter(kAccountFailures, std::string(email))},
                   now));
  if (by_account[0].attempts > kPairFailures.limit) return limited(by_account[0], now);
  // Only past the account's limit does the known-address lookup run. Without a user no address is
  // known, so every address counts as unknown.
  if (by_account[1].attempts > kAccountFailures.limit) {
    bool known = false;
    if (user) {
      TRY_ASSIGN(known, storage_.known_address(user->id, address, now - kKnownFor));
    }
    if (!known) {
      // Not taken back: the minute's attempt is used whatever its outcome.
      Reservation slot;
      // Counted in a Reservation of its own that is then dropped, so neither signed_in nor
      // unchecked can take this count back.
      TRY_ASSIGN(const auto unknown,
                 count(slot, {counter(kUnknownAddresses, std::string(email))}, now));
      if (unknown[0].attempts > kUnknownAddresses.limit) return limited(unknown[0], now);
    }
  }
  return reservation;
}

void AttemptLimiter::signed_in(const Reservation& reservation, const User& user,
                               std::string_view address, std::int64_t now) {
  std::vector<AttemptCounter> failures;
  for (const AttemptCounter& counted : reservation.counted) {
    // The address-hour counter stays counted, since it limits sign-ins of any outcome.
    if (counted.scope != kAddressHour.scope) failures.push_back(counted);
  }
  // A storage failure here is only logged, because the sign-in has already succeeded.
  if (auto taken = storage_.take_back_attempts(failures, now); !taken) {
    log_storage_failure(taken.error());
  }
  if (auto known = storage_.add_known_address(user.id, address, now); !known) {
    log_storage_failure(known.error());
  }
}

void AttemptLimiter::unchecked(const Reservation& reservation, std::int64_t now) {
  if (auto taken = storage_.take_back_attempts(reservation.counted, now); !taken) {
    log_storage_failure(taken.error());
  }
}

Result<std::variant<Reservation, Limited>> AttemptLimiter::reserve_sign_up(std::string_view address,
                                                                           std::int64_t now) {
  prune(now);
  Reservation reservation;
  TRY_ASSIGN(const auto counts, count(reservation, {counter(kSignUps, std::string(address))}, now));
  if (counts[0].attempts > kSignUps.limit) return limited(counts[0], now);
  return reservation;
}

Result<std::vector<AttemptCount>> AttemptLimiter::count(Reservation& reservation,
                                                        const std::vector<AttemptCounter>& counters,
                                                        std::int64_t now) {
  TRY_ASSIGN(std::vector<AttemptCount> counts, storage_.count_attempts(counters, now));
  // A short result would misalign the indices the callers read, such as by_address[1].
  if (counts.size() != counters.size()) return fail_text("sign_in_attempts: a count is missing");
  reservation.counted.insert(reservation.counted.end(), counters.begin(), counters.end());
  return counts;
}

void AttemptLimiter::prune(std::int64_t now) {
  {
    const MutexLock lock(prune_mutex_);
    // The time is claimed under the lock, so only one caller per 15 minutes prunes. The storage
    // call runs after the lock is released, so other callers never wait on it.
    if (now - last_prune_ < kPruneEvery) return;
    last_prune_ = now;
  }
  if (auto pruned = storage_.prune_sign_in_records(now, now - kKnownFor); !pruned) {
    log_storage_failure(pruned.error());
  }
}

}  // namespace lanjian::server
