#pragma once

// The lines a headless front end wrote, for tests that read its output.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lanjian::testing_support {

inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lanjian::testing_support
