#include "store/fingerprint.h"

#include "base/json_writer.h"
#include "base/siphash.h"

namespace lanjian {
namespace {

std::uint64_t text_digest(std::string_view text) {
  SipHash13 hash;
  hash.append(text);
  return hash.finish();
}

}  // namespace

std::uint64_t prompt_digest(const Prompt& prompt) {
  if (prompt.purged_at) return 0;
  SipHash13 hash;
  JsonWriter writer(hash);
  write_prompt_fields(writer, prompt);
  return hash.finish();
}

std::uint64_t row_digest(simdjson::dom::parser& parser, std::string_view data) {
  const Result<Prompt> prompt = read_prompt_text(parser, data);
  return prompt ? prompt_digest(*prompt) : text_digest(data);
}

std::uint64_t content_fingerprint(const std::vector<Entry>& entries) {
  std::uint64_t sum = 0;
  for (const Entry& entry : entries) sum += prompt_digest(entry.prompt);
  return sum;
}

}  // namespace lanjian
