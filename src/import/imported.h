#pragma once

// What an import read from another tool's file, before the library is compared with it: the
// words of each prompt, where in the file it stood, and what the reader could not carry over
// but did not refuse (listed in the preview).

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace lanjian {

struct ImportedPrompt {
  std::string title;
  std::string body;
  std::vector<std::string> tags;
  std::size_t line = 0;  // the line of a text file, the item of a JSON list (from 1)
};

struct ImportedFile {
  // What `ImportedPrompt::line` counts: a JSON list's items, else the text's lines.
  enum class Places { lines, items };

  std::vector<ImportedPrompt> prompts;
  std::vector<Failure> problems;  // worded as failures are, in the reader's language
  Places places = Places::lines;
};

}  // namespace lanjian
