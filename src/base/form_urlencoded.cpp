/*
 * Encodes bytes into the form-urlencoded alphabet and decodes queries and paths back. form_decode
 * splits a query on "&" and then on the first "=", and hands each half to decode_component, which
 * turns escapes into bytes and only then replaces invalid UTF-8.
 */
#include "base/form_urlencoded.h"

#include <optional>

#include "base/text.h"

namespace lanjian {
namespace {

// Tested as unsigned char, so bytes from 0x80 up are always escaped.
bool stays(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

enum class Plus { space, stays };

// A malformed escape ("%zz", a "%" at the end) is kept as it stands.
std::string decode_component(std::string_view text, Plus plus = Plus::space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == Plus::space) {
      bytes.push_back(' ');
      continue;
    }
    // Two characters must follow the "%": "a%4" at the end is kept as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const auto high = hex_digit(text[i + 1]);
      const auto low = hex_digit(text[i + 2]);
      if (high && low) {
        // "%4A" gives 4 * 16 + 10 = 74, the byte "J".
        bytes.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c);
  }
  // Checked only once all escapes are decoded, so a character spread over several escapes is
  // judged whole.
  return replace_invalid_utf8(bytes);
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, three characters per byte.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (stays(byte)) {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Byte 0xE4 gives hex[14] and hex[4], "%E4", in upper case.
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  // In a path a "+" is a literal plus.
  return decode_component(text, Plus::stays);
}

FormPairs form_decode(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // "a=1&&b=2" has an empty pair, skipped.
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    // Without "=", the whole pair is the key.
    std::string key = decode_component(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos
                            ? std::string()
                            : decode_component(pair.substr(equals + 1));
    // Keys compare after decoding, so "a" and "%61" are the same key and the later value wins.
    pairs.insert_or_assign(std::move(key), std::move(value));
  }
  return pairs;
}

}  // namespace lanjian
