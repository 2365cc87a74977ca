#include "store/fingerprint.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>

#include "store/siphash.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace lanjian {
namespace {

constexpr const char* kSelectPartition =
    "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id";

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when any of the eight bytes is a quote, a backslash or a control character: the
// bytes a string scan must stop at.
bool has_special_byte(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\')) | below_space) != 0;
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Reads the canonical compact form, member by member; any deviation ends the reading.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : at_(text.data()), end_(at_ + text.size()) {}

  bool literal(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
        std::memcmp(at_, expected.data(), expected.size()) != 0) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  bool peek(char c) const { return at_ < end_ && *at_ == c; }

  // A string as the writer escapes it: only \" \\ \b \f \n \r \t and \u00xx (lowercase) for
  // the other control characters.
  bool string() {
    if (!literal("\"")) return false;
    while (true) {
      while (end_ - at_ >= 8 && !has_special_byte(at_)) at_ += 8;
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_ == end_) return false;
      const char escape = *at_++;
      if (escape != '\0' && std::strchr("\"\\bfnrt", escape)) continue;
      if (escape != 'u' || end_ - at_ < 4 || at_[0] != '0' || at_[1] != '0' ||
          (at_[2] != '0' && at_[2] != '1') || !is_lower_hex(at_[3])) {
        return false;
      }
      const int code = (at_[2] - '0') * 16 + (at_[3] <= '9' ? at_[3] - '0' : at_[3] - 'a' + 10);
      if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') {
        return false;
      }
      at_ += 4;
    }
  }

  bool optional_string(bool& present) {
    present = !literal("null");
    return !present || string();
  }

  // A signed 64-bit integer as std::to_chars writes it.
  bool integer() {
    const char* start = at_;
    if (peek('-')) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') {
      ++at_;
      if (start + 1 == at_) return true;  // "0"; "-0" is nobody's number
      return false;
    }
    std::int64_t value;
    const auto [stop, error] = std::from_chars(start, end_, value);
    if (error != std::errc()) return false;
    at_ = stop;
    return true;
  }

  bool at_end() const { return at_ == end_; }

 private:
  const char* at_;
  const char* end_;
};

}  // namespace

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

RowForm classify_row(std::string_view data) {
  if (!simdjson::validate_utf8(data.data(), data.size())) return RowForm::other;
  CanonicalReader r(data);
  bool present = false, purged = false;
  bool ok = r.literal(R"({"id":)") && r.string() && r.literal(R"(,"title":)") && r.string() &&
            r.literal(R"(,"body":)") && r.string() && r.literal(R"(,"tags":[)");
  if (ok && !r.peek(']')) {
    ok = r.string();
    while (ok && r.literal(",")) ok = r.string();
  }
  ok = ok && r.literal(R"(],"created_at":)") && r.string() && r.literal(R"(,"updated_at":)") &&
       r.string() && r.literal(R"(,"last_used_at":)") && r.optional_string(present) &&
       r.literal(R"(,"deleted_at":)") && r.optional_string(present) &&
       r.literal(R"(,"purged_at":)") && r.optional_string(purged) &&
       r.literal(R"(,"conflict_of":)") && r.optional_string(present) &&
       r.literal(R"(,"revision":)") && r.integer() && r.literal("}") && r.at_end();
  if (!ok) return RowForm::other;
  return purged ? RowForm::purged : RowForm::live;
}

Result<std::optional<std::uint64_t>> stored_fingerprint(Store& store, std::string_view owner) {
  TRY_ASSIGN(Statement rows, Statement::prepare(store.connection(), kSelectPartition));
  rows.bind(1, owner);
  SipHash13 hash;
  hash.append("[");
  bool first = true;
  while (true) {
    TRY_ASSIGN(const bool row, rows.step());
    if (!row) break;
    const std::string_view data = rows.text(0);
    switch (classify_row(data)) {
      case RowForm::other:
        return std::optional<std::uint64_t>();
      case RowForm::purged:
        continue;
      case RowForm::live:
        if (!first) hash.append(",");
        first = false;
        hash.append(data);
    }
  }
  hash.append("]\xff");
  return std::optional<std::uint64_t>(hash.finish());
}

}  // namespace lanjian
