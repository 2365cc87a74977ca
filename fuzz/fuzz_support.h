#pragma once

// What the fuzz targets share: the input as text, a data directory of the run's own that
// lives as long as the process.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lanjian::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh directory for the process's store; libFuzzer ends the process without unwinding,
// so it stays behind in the temporary folder of the run (tools/fuzz removes it).
inline std::filesystem::path scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lanjian-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace lanjian::fuzz
