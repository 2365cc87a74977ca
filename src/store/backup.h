#pragma once

// The names and the restore file's text shared by the backup, the restore and their tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace lanjian {

inline constexpr std::string_view kPromptsFileName = "prompts.md";
inline constexpr std::string_view kRestoreFileName = "restore.json";
inline constexpr std::string_view kRestoreFormat = "tavrin-vault";
inline constexpr std::int64_t kRestoreVersion = 1;
inline constexpr std::size_t kBackupsKept = 30;
// Followed by the folder's path.
inline constexpr std::string_view kLinkedBackupFolder = "备份文件夹不能是符号链接：";

// The restore file: pretty-printed, keys sorted, the prompts that are not purged.
[[nodiscard]] std::string restore_document(const std::vector<Entry>& entries,
                                           std::string_view created_at);

}  // namespace lanjian
