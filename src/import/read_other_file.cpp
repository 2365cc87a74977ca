/*
 * Chooses a reader by the file name's extension, compared in lowercase so "Prompts.CSV" goes to
 * the CSV reader.
 */
#include <filesystem>
#include <string>

#include "base/text.h"
#include "import/read_other.h"

namespace lanjian {

Result<ImportedFile> read_other_file(std::string_view name, std::string_view text) {
  const std::string extension =
      ascii_lower(std::filesystem::path(std::string(name)).extension().string());
  if (extension == ".csv") return read_csv_prompts(text);
  if (extension == ".json") return read_json_prompts(text);
  if (extension == ".yaml" || extension == ".yml") return read_yaml_prompts(text);
  // Markdown also receives the name, which it uses as the default title.
  if (extension == ".md" || extension == ".markdown") return read_markdown_prompt(name, text);
  // A name with no extension, or one such as ".txt", fails and names the file.
  return fail(ErrorCode::import_unknown_format, std::string(name));
}

}  // namespace lanjian
