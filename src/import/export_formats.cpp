/*
 * Writes the prompt library for other tools. prompts_json appends one object per prompt through a
 * JsonWriter on the same string. prompts_csv writes a header row and one csv_line per prompt, with
 * the tags joined into a single field.
 */
#include "import/export_formats.h"

#include "base/json_writer.h"
#include "import/csv_reader.h"
#include "import/import_fields.h"

namespace lanjian {

std::string prompts_json(const std::vector<Prompt>& prompts) {
  std::string text = "[";
  for (const Prompt& prompt : prompts) {
    // Only "[" has been written before the first object, so that object follows a bare newline;
    // later ones follow a comma.
    text += text.size() == 1 ? "\n" : ",\n";
    JsonWriter writer(text);
    writer.begin_object();
    writer.key("title");
    writer.string(prompt.title);
    writer.key("body");
    writer.string(prompt.body);
    writer.key("tags");
    writer.begin_array();
    for (const std::string& tag : prompt.tags) writer.string(tag);
    writer.end_array();
    writer.key("created_at");
    writer.string(prompt.created_at);
    writer.key("updated_at");
    writer.string(prompt.updated_at);
    writer.end_object();
  }
  text += "\n]\n";
  return text;
}

std::string prompts_csv(const std::vector<Prompt>& prompts) {
  // The byte-order mark comes before the header, and read_csv strips it again.
  std::string text = "\xEF\xBB\xBF" + csv_line({"title", "body", "tags"});
  for (const Prompt& prompt : prompts) {
    const std::string tags = joined_tags(prompt.tags);
    // csv_line quotes a title or body holding line breaks or commas, so it stays one field.
    text += csv_line({prompt.title, prompt.body, tags});
  }
  return text;
}

}  // namespace lanjian
