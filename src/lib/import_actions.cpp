// Importing another tool's file: read and checked without the store, compared with the library
// and (when asked) added with it held. The preview and the import count the same way, so what
// the preview promised is what is added.

#include <simdjson.h>

#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "import/read_other.h"
#include "lib/actions.h"
#include "store/restore_file.h"

namespace lanjian {
namespace {

struct ImportRequest {
  std::string name;
  std::string text;
  bool apply = false;
};

Result<ImportRequest> read_import_request(std::string_view payload) {
  simdjson::dom::parser parser;
  TRY_ASSIGN(const simdjson::dom::element request, parse_json(parser, payload));
  std::string_view name;
  std::string_view text;
  if (request["name"].get(name)) return fail(ErrorCode::field_type, "name");
  if (request["text"].get(text)) return fail(ErrorCode::field_type, "text");
  bool apply = false;
  const bool applies = !request["apply"].get(apply) && apply;  // anything but true previews
  return ImportRequest{.name = std::string(name), .text = std::string(text), .apply = applies};
}

// Each prompt as the library keeps it, or the failure naming the first one it cannot keep:
// the same limits as a save, tags checked for separators (every reader has split them).
Result<std::vector<Prompt>> as_prompts(std::vector<ImportedPrompt> imported, bool items,
                                       const std::string& now) {
  if (imported.size() > kRestoreLimit) {
    return fail(ErrorCode::import_too_many, std::to_string(kRestoreLimit));
  }
  std::vector<Prompt> prompts;
  prompts.reserve(imported.size());
  for (ImportedPrompt& one : imported) {
    Prompt prompt;
    prompt.title = std::move(one.title);
    prompt.body = std::move(one.body);
    prompt.tags = std::move(one.tags);
    prompt.created_at = now;
    prompt.updated_at = now;
    if (!within_limits(prompt, TagCheck::characters)) {
      return fail(items ? ErrorCode::import_invalid_item : ErrorCode::import_invalid_line,
                  std::to_string(one.line));
    }
    prompts.push_back(std::move(prompt));
  }
  return prompts;
}

Result<std::string> import_other(const Call& call) {
  TRY_ASSIGN(const ImportRequest request, read_import_request(call.payload));
  TRY_ASSIGN(ImportedFile file, read_other_file(request.name, request.text));
  const std::size_t count = file.prompts.size();

  TRY_ASSIGN(StoreLock lock, locked(call.app.state));
  TRY_ASSIGN(const std::string owner, lock->owner());
  TRY_ASSIGN(
      std::vector<Prompt> prompts,
      as_prompts(std::move(file.prompts), file.places == ImportedFile::Places::items, lock->now()));
  TRY_ASSIGN(const ImportCounts counts,
             lock->import_prompts(owner, std::move(prompts), request.apply));

  std::string answer;
  JsonWriter writer(answer);
  writer.begin_object();
  writer.key("count");
  if (request.apply) {
    writer.integer(counts.added);
  } else {
    writer.integer(static_cast<std::int64_t>(count));
    writer.key("duplicates");
    writer.integer(counts.duplicates);
    writer.key("problems");
    writer.begin_array();
    for (const Failure& problem : file.problems) {
      writer.string(failure_words(call.app.state, problem));
    }
    writer.end_array();
  }
  writer.end_object();
  return answer;
}

}  // namespace

std::span<const ActionRow> import_actions() {
  static constexpr ActionRow rows[] = {
      {"import-other", CallHandler{import_other}},
  };
  return rows;
}

}  // namespace lanjian
