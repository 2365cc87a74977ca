#pragma once

// The sign-in limits (README, "Your own account service"), counted in the storage so that a
// restart remembers them and every server on one database shares them. An attempt is counted
// before its password is checked, in one atomic step of the storage, so a burst of parallel
// guesses gets no more checks than the limit; a right password takes its count back.
//
// - per account and address: 5 attempts that did not sign in per 15 minutes, then that
//   address waits (429) for that account only;
// - per address: 20 attempts that did not sign in per 15 minutes over all accounts, and 30
//   sign-in attempts of any outcome per hour;
// - per account: beyond 10 attempts that did not sign in per 15 minutes from all addresses,
//   the addresses that have not signed in to it in the last 90 days get one attempt a minute
//   between them, while the addresses that did are not slowed;
// - sign-ups: 5 per address per hour.
// Windows start at their first attempt; an address is an IPv6 address's /64 or the text of
// anything else.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "server/storage.h"

namespace lanjian::server {

// What a client's attempts are counted by: an IPv6 address's /64 (one subscriber's network
// has them all), an IPv4 address as it is, anything else as it is (hashed when long).
[[nodiscard]] std::string address_key(std::string_view address);

// Refused for now: the seconds until the counter that refused lets the next attempt through.
struct Limited {
  int retry_after_seconds;
};

// The counters an allowed attempt was counted on, settled when its outcome is known.
struct Reservation {
  std::vector<AttemptCounter> counted;
};

class AttemptLimiter {
 public:
  explicit AttemptLimiter(Storage& storage) : storage_(storage) {}

  // Counts a sign-in attempt of the account keyed `email` (normalized; `user` its account,
  // null when there is none) from `address` (address_key), before its password is checked.
  [[nodiscard]] Result<std::variant<Reservation, Limited>> reserve_sign_in(std::string_view email,
                                                                           const User* user,
                                                                           std::string_view address,
                                                                           std::int64_t now);
  // The password was right: the attempt is taken back from the counters of attempts that did
  // not sign in (the address's hour keeps it: it counts sign-ins too), and the address is
  // known to the account from now on. Failures of the storage are logged. Earlier failures
  // stay counted, so however attempts interleave, no more wrong passwords are checked than the
  // limits allow.
  void signed_in(const Reservation& reservation, const User& user, std::string_view address,
                 std::int64_t now);
  // The password was never checked (no turn at the password gate): every count is taken back.
  void unchecked(const Reservation& reservation, std::int64_t now);

  // Counts a sign-up from `address`; the refusal when it is over the limit.
  [[nodiscard]] Result<std::variant<Reservation, Limited>> reserve_sign_up(std::string_view address,
                                                                           std::int64_t now);

 private:
  // Counts the attempt on `counters` (added to the reservation); their counts after it.
  [[nodiscard]] Result<std::vector<AttemptCount>> count(Reservation& reservation,
                                                        const std::vector<AttemptCounter>& counters,
                                                        std::int64_t now);
  // Now and then (every 15 minutes of this process) drops the ended windows and the addresses
  // not seen for 90 days.
  void prune(std::int64_t now);

  Storage& storage_;
  Mutex prune_mutex_;
  std::int64_t last_prune_ GUARDED_BY(prune_mutex_) = 0;
};

}  // namespace lanjian::server
