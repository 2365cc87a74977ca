/*
 * Checks that a parsed JSON object is a restore file of the expected format and integer version,
 * then reads its prompt list and refuses more than kRestoreLimit prompts.
 */
#include "store/restore_file.h"

#include <string_view>

#include "store/backup.h"

namespace lanjian {
namespace {

bool is_restore_file(simdjson::dom::element file) {
  std::string_view format;
  if (file["format"].get(format) || format != kRestoreFormat) return false;
  // Only the integer itself: 1.0 and "1" are other files' numbers.
  simdjson::dom::element version;
  if (file["version"].get(version)) return false;
  std::int64_t number;
  // get returns a non-zero error on failure, so its negation means the integer was read.
  return version.type() == simdjson::dom::element_type::INT64 && !version.get(number) &&
         number == kRestoreVersion;
}

}  // namespace

Result<std::vector<Prompt>> read_restore_file(simdjson::dom::element file) {
  if (!is_restore_file(file)) return fail(ErrorCode::not_restore_file);
  TRY_ASSIGN(std::vector<Prompt> prompts, read_prompt_list(file, "prompts"));
  if (prompts.size() > kRestoreLimit) return fail(ErrorCode::too_many_backup_entries);
  return prompts;
}

}  // namespace lanjian
