#pragma once

// Leaving an account and the guest library: the store work of sign-out, and moving the
// guest's prompts into the signed-in account.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "store/store.h"

namespace lanjian {

// What sign-out does with the account's rows on this device.
enum class AccountRows { keep, clear };

// Makes the guest the owner again, first deleting the account's rows when asked to, and
// blanks the session in the database's update copy too.
[[nodiscard]] Result<void> forget_account(Store& store, AccountRows rows);

// Moves every guest row, trash and tombstones included, into `owner` as new prompts that
// wait for upload, in one transaction. Returns how many moved.
[[nodiscard]] Result<std::int64_t> merge_guest(Store& store, std::string_view owner);

}  // namespace lanjian
