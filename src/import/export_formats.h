#pragma once

// The library written for other tools, one prompt per JSON object or CSV row, in the shape the
// import reads back (read_other.h): title, body and tags, with the prompt's times beside them
// in JSON.

#include <string>
#include <vector>

#include "records/prompt.h"

namespace lanjian {

// A JSON list: tags as a list of texts.
[[nodiscard]] std::string prompts_json(const std::vector<Prompt>& prompts);

// CSV with a header (title, body, tags): tags joined as `joined_tags` does. It starts with a
// byte-order mark, by which spreadsheets know the text is UTF-8 (the import skips it).
[[nodiscard]] std::string prompts_csv(const std::vector<Prompt>& prompts);

}  // namespace lanjian
