// The restore file as the page sends it: read, checked and refused or accepted.

#include "base/json_value.h"
#include "fuzz_support.h"
#include "store/restore_file.h"

using namespace lanjian;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  simdjson::dom::parser parser;
  const auto file = parse_json(parser, fuzz::text(data, size));
  if (file) static_cast<void>(read_restore_file(*file));
  return 0;
}
