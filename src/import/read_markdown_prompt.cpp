#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "import/import_fields.h"
#include "import/read_other.h"

namespace lanjian {
namespace {

constexpr std::string_view kFence = "---";

// The next line of `text` from `at` (without its line break), moving `at` past it.
std::string_view next_line(std::string_view text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  std::string_view line = text.substr(at, end - at);
  if (line.ends_with('\r')) line.remove_suffix(1);
  at = end + 1;
  return line;
}

// Front matter's tags: a list, or one text of them.
std::vector<std::string> tags_of(const YAML::Node& node) {
  if (node.IsScalar()) return split_tags(node.as<std::string>());
  std::vector<std::string> tags;
  if (!node.IsSequence()) return tags;
  for (const YAML::Node& tag : node) {
    if (tag.IsScalar()) tags.push_back(tag.as<std::string>());
  }
  return tags;
}

}  // namespace

Result<ImportedFile> read_markdown_prompt(std::string_view name, std::string_view text) {
  ImportedPrompt prompt{.title = std::filesystem::path(std::string(name)).stem().string(),
                        .body = {},
                        .tags = {},
                        .line = 1};
  std::size_t at = 0;
  if (next_line(text, at) == kFence) {
    const std::size_t matter_start = at;
    std::size_t matter_end = std::string_view::npos;
    while (at <= text.size()) {
      const std::size_t line_start = at;
      if (next_line(text, at) == kFence) {
        matter_end = line_start;
        break;
      }
    }
    if (matter_end == std::string_view::npos) {
      return fail(ErrorCode::import_unclosed_front_matter, std::string(name));
    }
    try {
      const YAML::Node matter =
          YAML::Load(std::string(text.substr(matter_start, matter_end - matter_start)));
      if (matter.IsMap()) {
        // A missing member reads as an invalid node, which throws when asked its kind.
        if (matter["title"] && matter["title"].IsScalar()) {
          prompt.title = matter["title"].as<std::string>();
        }
        if (matter["tags"]) prompt.tags = tags_of(matter["tags"]);
      }
    } catch (const YAML::Exception& error) {
      // The front matter's lines are counted from the fence's, which is line 1.
      return fail(ErrorCode::import_unreadable_yaml, std::to_string(error.mark.line + 2),
                  error.msg);
    }
    text.remove_prefix(std::min(at, text.size()));
  }
  prompt.body = std::string(trim_white_space(text));
  ImportedFile file;
  file.prompts.push_back(std::move(prompt));
  return file;
}

}  // namespace lanjian
