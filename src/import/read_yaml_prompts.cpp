#include <yaml-cpp/yaml.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "import/read_other.h"

namespace lanjian {
namespace {

// A missing member reads as an invalid node, which throws when asked its kind.
bool is_list(const YAML::Node& node) {
  return node && node.IsSequence();
}

std::string line_of(const YAML::Node& node) {
  return std::to_string(node.Mark().line + 1);
}

std::string text_of(const YAML::Node& node) {
  return node && node.IsScalar() ? node.as<std::string>() : std::string();
}

// Whether a strftime format names only parts of a date (or only of a time): then the
// application's own {{date}} or {{time}} stands for it.
bool only_parts(std::string_view format, std::string_view parts) {
  bool any = false;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    if (at + 1 == format.size() || parts.find(format[at + 1]) == std::string_view::npos) {
      return false;
    }
    any = true;
    ++at;
  }
  return any;
}

// What a variable of the file becomes in a template: another variable of ours, a literal, or
// (when nothing here does what it did) itself, kept as a variable to fill by hand and listed.
std::string replacement_for(const YAML::Node& variable, const std::string& name,
                            std::vector<Failure>& problems) {
  const std::string kind = text_of(variable["type"]);
  const YAML::Node params = variable["params"];
  if (kind == "clipboard") return "{{clipboard}}";
  if (kind == "echo") return text_of(params["echo"]);
  if (kind == "date") {
    const std::string format = text_of(params["format"]);
    if (format.empty() || only_parts(format, "YmdFyeD")) return "{{date}}";
    if (only_parts(format, "HMSRTIp")) return "{{time}}";
  }
  problems.push_back(fail(ErrorCode::import_variable_kept, name, kind));
  return "{{" + name + "}}";
}

// A form's fields are written [[name]] in the form and {{form.name}} elsewhere: both become
// this application's {{name}}, a value asked for when the prompt is copied.
std::string form_to_template(std::string text) {
  for (auto open = text.find("[["); open != std::string::npos; open = text.find("[[", open)) {
    const auto close = text.find("]]", open + 2);
    if (close == std::string::npos) break;
    text.replace(close, 2, "}}");
    text.replace(open, 2, "{{");
  }
  return text;
}

Result<ImportedPrompt> read_match(const YAML::Node& match, std::vector<Failure>& problems) {
  std::string trigger = text_of(match["trigger"]);
  if (trigger.empty() && is_list(match["triggers"])) {
    for (const YAML::Node& one : match["triggers"]) {
      if (!trigger.empty()) trigger += ' ';
      trigger += text_of(one);
    }
  }
  std::string body = text_of(match["replace"]);
  if (body.empty()) body = form_to_template(text_of(match["form"]));
  if (trigger.empty() || body.empty()) {
    return fail(ErrorCode::import_match_without_replace, line_of(match));
  }
  if (is_list(match["vars"])) {
    for (const YAML::Node& variable : match["vars"]) {
      const std::string name = text_of(variable["name"]);
      if (name.empty()) continue;
      if (text_of(variable["type"]) == "form") {
        replace_all(body, "{{" + name + ".", "{{");
        continue;
      }
      replace_all(body, "{{" + name + "}}", replacement_for(variable, name, problems));
    }
  }
  const std::string label = text_of(match["label"]);
  return ImportedPrompt{.title = label.empty() ? trigger : label,
                        .body = std::move(body),
                        .tags = {},
                        .line = static_cast<std::size_t>(match.Mark().line) + 1};
}

}  // namespace

Result<ImportedFile> read_yaml_prompts(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    return fail(ErrorCode::import_unreadable_yaml, std::to_string(error.mark.line + 1), error.msg);
  }
  if (!root.IsMap() || !is_list(root["matches"])) return fail(ErrorCode::import_no_matches);
  ImportedFile file;
  try {
    for (const YAML::Node& match : root["matches"]) {
      TRY_ASSIGN(ImportedPrompt prompt, read_match(match, file.problems));
      file.prompts.push_back(std::move(prompt));
    }
  } catch (const YAML::Exception& error) {
    // A value of a shape no match has (a map where a text belongs): refused where it stands.
    return fail(ErrorCode::import_unreadable_yaml, std::to_string(error.mark.line + 1), error.msg);
  }
  if (file.prompts.empty()) return fail(ErrorCode::import_nothing);
  return file;
}

}  // namespace lanjian
