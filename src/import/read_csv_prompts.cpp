/*
 * Turns CSV text into imported prompts. The first row names the columns, and each later row
 * becomes one prompt. Header names are mapped once to parts. A name with no known part, or
 * repeating an earlier column's part, is stored as empty and listed as a problem. Rows are then
 * read by position against that list.
 */
#include <optional>
#include <string>
#include <vector>

#include "import/csv_reader.h"
#include "import/import_fields.h"
#include "import/read_other.h"

namespace lanjian {

Result<ImportedFile> read_csv_prompts(std::string_view text) {
  TRY_ASSIGN(const std::vector<CsvRow> rows, read_csv(text));
  // There are no rows when the text is empty or holds only blank lines.
  if (rows.empty()) return fail(ErrorCode::import_nothing);

  ImportedFile file;
  const CsvRow& header = rows.front();
  std::vector<std::optional<ImportField>> columns;
  bool has_body = false;
  for (const std::string& name : header.fields) {
    // A second column of the same part is not read: the first one named it.
    std::optional<ImportField> field = import_field_named(name);
    for (const auto& earlier : columns) {
      // With a header of title,name,body, "name" maps to title again, so it is dropped and listed.
      if (field && earlier == field) field.reset();
    }
    if (!field) file.problems.push_back(fail(ErrorCode::import_column_ignored, name));
    has_body = has_body || field == ImportField::body;
    columns.push_back(field);
  }
  // Only a body column is required; title and tags may be missing.
  if (!has_body) return fail(ErrorCode::import_no_body_column);

  for (std::size_t at = 1; at < rows.size(); ++at) {
    const CsvRow& row = rows[at];
    // Each row must have the header's field count; the first row that does not fails the whole
    // import, naming its line and the expected count.
    if (row.fields.size() != columns.size()) {
      return fail(ErrorCode::import_field_count, std::to_string(row.line),
                  std::to_string(columns.size()));
    }
    ImportedPrompt prompt{.title = {}, .body = {}, .tags = {}, .line = row.line};
    for (std::size_t column = 0; column < columns.size(); ++column) {
      if (!columns[column]) continue;
      const std::string& value = row.fields[column];
      switch (*columns[column]) {
        case ImportField::title:
          prompt.title = value;
          break;
        case ImportField::body:
          prompt.body = value;
          break;
        case ImportField::tags:
          prompt.tags = split_tags(value);
          break;
      }
    }
    file.prompts.push_back(std::move(prompt));
  }
  return file;
}

}  // namespace lanjian
