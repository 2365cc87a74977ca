#pragma once

// The keys of the meta table, each written in one place. The backup keys are prefixes
// completed by the owner.

#include <string_view>

namespace lanjian {

inline constexpr std::string_view kOwnerKey = "owner";
inline constexpr std::string_view kUserKey = "user";
inline constexpr std::string_view kSessionKey = "session";
inline constexpr std::string_view kLoginStateKey = "login-state";
inline constexpr std::string_view kLoginStartKey = "login-start";
inline constexpr std::string_view kSettingsKey = "settings";
inline constexpr std::string_view kBackupDayKey = "backup-day:";
inline constexpr std::string_view kBackupContentKey = "backup-content:";
// Completed by the owner: the tag of the last pull merged whole (the service's ETag), sent
// back so that an unchanged library is not sent again; blank at sign-in.
inline constexpr std::string_view kPullTagKey = "pull-tag:";
// Completed by the owner: when the last sync run of that account ended well (a timestamp).
inline constexpr std::string_view kLastSyncedKey = "last-synced:";
// The order of the page's list, remembered on this device (lib/list_order).
inline constexpr std::string_view kListOrderKey = "list-order";

}  // namespace lanjian
