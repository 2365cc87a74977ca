/*
 * Streams the compact JSON array of every unpurged prompt into a SipHash-1-3 writer, appends one
 * 0xFF byte and returns the 64-bit digest.
 */
#include "store/fingerprint.h"

#include "base/json_writer.h"
#include "base/siphash.h"

namespace lanjian {

std::uint64_t content_fingerprint(const std::vector<Entry>& entries) {
  SipHash13 hash;
  JsonWriter writer(hash);
  writer.begin_array();
  for (const Entry& entry : entries) {
    if (!entry.prompt.purged_at) write_prompt_fields(writer, entry.prompt);
  }
  writer.end_array();
  hash.append("\xff");
  return hash.finish();
}

}  // namespace lanjian
