#pragma once

// Comma-separated values as RFC 4180 writes them: fields in double quotes may hold commas,
// line breaks and doubled quotes; lines end in CRLF or LF; a byte-order mark is skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lanjian {

struct CsvRow {
  std::size_t line = 0;  // where the row begins, from 1
  std::vector<std::string> fields;
};

// Every row, the header included; blank lines are skipped. A quote left open or one inside an
// unquoted field fails, naming its line.
[[nodiscard]] Result<std::vector<CsvRow>> read_csv(std::string_view text);

// A row as a line of the file: each field quoted only when it must be.
[[nodiscard]] std::string csv_line(const std::vector<std::string_view>& fields);

}  // namespace lanjian
