#pragma once

// Readers of the files other prompt tools write. Each gives the prompts in the file's order, or
// fails at the first thing it cannot read, naming where, having kept nothing.

#include <string_view>

#include "base/result.h"
#include "import/imported.h"

namespace lanjian {

// A CSV list with a header row (the columns: import_fields.h; others are listed, not read).
[[nodiscard]] Result<ImportedFile> read_csv_prompts(std::string_view text);

// A JSON list of objects with the same names as the CSV columns; tags a list or one text.
[[nodiscard]] Result<ImportedFile> read_json_prompts(std::string_view text);

// A text expander's YAML: `matches:` of `trigger` (or `triggers`) and `replace`, their `vars`
// turned into template variables where this application has them.
[[nodiscard]] Result<ImportedFile> read_yaml_prompts(std::string_view text);

// One Markdown file: `---` front matter with `title` and `tags`, else the file's name as title.
[[nodiscard]] Result<ImportedFile> read_markdown_prompt(std::string_view name,
                                                        std::string_view text);

// The reader the file's name asks for by its extension.
[[nodiscard]] Result<ImportedFile> read_other_file(std::string_view name, std::string_view text);

}  // namespace lanjian
