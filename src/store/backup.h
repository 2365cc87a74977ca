#pragma once

// The pieces of a backup folder that more than one caller needs: the content fingerprint
// that decides whether an automatic backup is due, and the restore file's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace lanjian {

inline constexpr std::string_view kPromptsFileName = "prompts.md";
inline constexpr std::string_view kRestoreFileName = "restore.json";
inline constexpr std::string_view kRestoreFormat = "tavrin-vault";
inline constexpr std::int64_t kRestoreVersion = 1;
inline constexpr std::size_t kBackupsKept = 30;

// SipHash-1-3 with zero keys over the compact field-order JSON array of the prompts that are
// not purged, followed by one 0xFF byte.
[[nodiscard]] std::uint64_t content_fingerprint(const std::vector<Entry>& entries);

// The restore file: pretty-printed, keys sorted, the prompts that are not purged.
[[nodiscard]] std::string restore_document(const std::vector<Entry>& entries,
                                           std::string_view created_at);

}  // namespace lanjian
