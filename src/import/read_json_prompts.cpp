#include <simdjson.h>

#include <array>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "import/import_fields.h"
#include "import/read_other.h"

namespace lanjian {
namespace {

// One member's value as the part `field` takes: a text, or for tags a list of texts or one
// text to split. Anything else is no prompt this reader can take.
bool read_member(ImportField field, simdjson::dom::element value, ImportedPrompt& prompt) {
  std::string_view text;
  if (field == ImportField::tags) {
    if (value.is_null()) return true;
    if (!value.get(text)) {
      prompt.tags = split_tags(text);
      return true;
    }
    simdjson::dom::array list;
    if (value.get(list)) return false;
    prompt.tags.clear();
    for (const simdjson::dom::element tag : list) {
      if (tag.get(text)) return false;
      prompt.tags.emplace_back(text);
    }
    return true;
  }
  if (value.is_null()) return true;
  if (value.get(text)) return false;
  (field == ImportField::title ? prompt.title : prompt.body) = std::string(text);
  return true;
}

}  // namespace

Result<ImportedFile> read_json_prompts(std::string_view text) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element root, parse_json(parser, text));
  simdjson::dom::array items;
  if (root.get(items)) return fail(ErrorCode::import_not_a_list);

  ImportedFile file;
  file.places = ImportedFile::Places::items;
  std::size_t number = 0;
  for (const simdjson::dom::element item : items) {
    ++number;
    simdjson::dom::object object;
    if (item.get(object)) return fail(ErrorCode::import_item_not_object, std::to_string(number));
    ImportedPrompt prompt{.title = {}, .body = {}, .tags = {}, .line = number};
    // The first member naming a part wins, as the first column does in a CSV.
    std::array<bool, 3> seen{};
    for (const auto member : object) {
      const std::optional<ImportField> field = import_field_named(member.key);
      if (!field || seen.at(static_cast<std::size_t>(*field))) continue;
      seen.at(static_cast<std::size_t>(*field)) = true;
      if (!read_member(*field, member.value, prompt)) {
        return fail(ErrorCode::import_invalid_item, std::to_string(number));
      }
    }
    file.prompts.push_back(std::move(prompt));
  }
  if (file.prompts.empty()) return fail(ErrorCode::import_nothing);
  return file;
}

}  // namespace lanjian
