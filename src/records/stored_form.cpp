/*
 * Checks whether a prompt's stored text is exactly what the JSON writer produces and, if it is,
 * cuts it into one slice per field. WriterForm is a cursor over the text: each method matches one
 * piece at the cursor and moves past it, and its `value` overloads are chosen by a null pointer of
 * the field's member type, so the field list alone decides what each value must look like.
 * `stored_fields` walks that list in order, expecting `{`, `"name":value` pairs joined by commas,
 * `}` and the end of the text. Any mismatch gives up on the whole text.
 */
#include "records/stored_form.h"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json_scan.h"

namespace lanjian {
namespace {

// Reads the text from the front, accepting only what the JSON writer writes.
class WriterForm {
 public:
  explicit WriterForm(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
  [[nodiscard]] std::size_t at() const { return at_; }

  // `substr` clamps at the end of the text, so a remainder shorter than `expected` simply fails;
  // the cursor moves only on a match.
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // A string, its bytes passed through and escaped as the writer does.
  bool string() {
    if (!literal("\"")) return false;
    while (true) {
      at_ = skip_plain_blocks(text_, at_);
      if (at_ == text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control bytes are refused because the writer always escapes them.
      if (c < 0x20) return false;
      if (c == '\\' && !escape()) return false;
      // `escape` moves the cursor itself; every other byte, including each byte of a UTF-8
      // sequence, is stepped over one at a time.
      if (c != '\\') ++at_;
    }
  }

  // An integer within 64 bits in its shortest form.
  bool integer() {
    const char* begin = text_.data() + at_;
    std::int64_t value = 0;
    // `from_chars` takes a leading '-' but not '+', and fails when there are no digits or the
    // value overflows 64 bits, so `digits` is never empty past this point.
    const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), value);
    if (error != std::errc()) return false;
    const std::string_view digits(begin, static_cast<std::size_t>(end - begin));
    const std::string_view magnitude = digits.substr(digits.front() == '-' ? 1 : 0);
    // "007" and "-0" are refused because the writer would write 7 and 0; a lone "0" passes.
    if ((magnitude.size() > 1 && magnitude.front() == '0') || digits == "-0") return false;
    at_ += digits.size();
    return true;
  }

  bool value(const std::string*) { return string(); }
  bool value(const std::optional<std::string>*) { return literal("null") || string(); }
  // Only "[]" or quoted strings joined by bare commas; "[,]", a trailing comma or any space fails.
  bool value(const std::vector<std::string>*) {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    do {
      if (!string()) return false;
    } while (literal(","));
    return literal("]");
  }
  bool value(const std::int64_t*) { return integer(); }

 private:
  // The writer's escapes: the short ones, and \u00xx (lower case) for the other control
  // characters only.
  bool escape() {
    if (text_.size() - at_ < 2) return false;
    switch (text_[at_ + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        at_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const std::string_view code = text_.substr(at_ + 2, 4);
    if (code.size() < 4 || !code.starts_with("00") || (code[2] != '0' && code[2] != '1')) {
      return false;
    }
    const char low = code[3];
    const bool lower_hex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
    if (!lower_hex) return false;
    const int value = (code[2] - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
    if (value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') {
      return false;
    }
    at_ += 6;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<StoredFields> stored_fields(std::string_view text) {
  // The full reader refuses text that is not UTF-8; this one must not take it either.
  if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  WriterForm form(text);
  StoredFields fields;
  std::size_t index = 0;
  bool ok = form.literal("{");
  for_each_prompt_field([&](const auto& field) {
    if (!ok) return;
    using Value = std::remove_cvref_t<decltype(std::declval<const Prompt&>().*field.member)>;
    ok = (index == 0 || form.literal(",")) && form.literal("\"") && form.literal(field.name) &&
         form.literal("\":");
    const std::size_t start = form.at();
    ok = ok && form.value(static_cast<const Value*>(nullptr));
    // A slice is recorded even after a failure, but then `ok` is false and the whole result is
    // dropped below.
    fields.values[index++] = text.substr(start, form.at() - start);
  });
  // Anything after the last field, such as a newer version's member or trailing space, makes the
  // text go to the full reader.
  if (!ok || !form.literal("}") || !form.at_end()) return std::nullopt;
  return fields;
}

std::optional<std::string_view> plain_string(std::string_view json) {
  // A lone `"` is too short; `""` gives an empty view.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view inside = json.substr(1, json.size() - 2);
  // Any backslash means the string holds escapes, so the raw bytes are not its value.
  if (inside.find('\\') != std::string_view::npos) return std::nullopt;
  return inside;
}

}  // namespace lanjian
