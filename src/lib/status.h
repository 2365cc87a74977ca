#pragma once

// The words of the sync status the snapshot reports; a failed run's status is its message.

namespace lanjian {

inline constexpr const char* kStatusLocal = "local";
inline constexpr const char* kStatusSyncing = "syncing";
// Changes were made, or an account was signed in, and wait for the next sync.
inline constexpr const char* kStatusAwaitingSync = "等待同步";

}  // namespace lanjian
