#pragma once

// The one JSON writer of the system. It streams into any sink with
// `append(std::string_view)` (a std::string, or a hash), so the database form, the
// sorted result form, the pretty restore file and the fingerprint text share one escaper.
// Escapes match JavaScript's JSON.stringify; callers write keys in the order they need.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_scan.h"

namespace lanjian {

template <typename Out>
class JsonWriter {
 public:
  // indent 0 writes compact text; indent N puts every member and element on its own line.
  explicit JsonWriter(Out& out, int indent = 0) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    before_value();
    write_escaped(name);
    out_.append(indent_ ? std::string_view(": ") : std::string_view(":"));
    after_key_ = true;
  }

  void string(std::string_view text) {
    before_value();
    write_escaped(text);
  }
  void optional_string(const std::optional<std::string>& text) {
    if (text) {
      string(*text);
    } else {
      null();
    }
  }
  void integer(std::int64_t number) { number_text(number); }
  void unsigned_integer(std::uint64_t number) { number_text(number); }
  void floating(double number) {
    // JSON has no NaN or infinity: null, as JSON.stringify writes them.
    if (!std::isfinite(number)) return null();
    // The shortest form of a large whole number may be its plain digits, which the reader
    // takes as an integer and refuses beyond 64 bits: such a value gets an exponent.
    if (number >= 0x1p64 || number < -0x1p63) {
      return number_text(number, std::chars_format::scientific);
    }
    number_text(number);
  }
  void boolean(bool flag) {
    before_value();
    out_.append(flag ? std::string_view("true") : std::string_view("false"));
  }
  void null() {
    before_value();
    out_.append(std::string_view("null"));
  }
  // A value that is already JSON text in the form this writer produces.
  void raw(std::string_view json) {
    before_value();
    out_.append(json);
  }

 private:
  struct Level {
    bool empty = true;
  };

  template <typename Number, typename... Format>
  void number_text(Number number, Format... format) {
    before_value();
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, format...);
    out_.append(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  }

  void open(char bracket) {
    before_value();
    out_.append(std::string_view(&bracket, 1));
    levels_.push_back({});
  }

  void close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) newline();
    out_.append(std::string_view(&bracket, 1));
  }

  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) out_.append(std::string_view(","));
    levels_.back().empty = false;
    newline();
  }

  void newline() {
    if (indent_ == 0) return;
    out_.append(std::string_view("\n"));
    static constexpr std::string_view spaces = "                                ";
    std::size_t remaining = levels_.size() * static_cast<std::size_t>(indent_);
    while (remaining > 0) {
      const std::size_t chunk = remaining < spaces.size() ? remaining : spaces.size();
      out_.append(spaces.substr(0, chunk));
      remaining -= chunk;
    }
  }

  void write_escaped(std::string_view text) {
    out_.append(std::string_view("\""));
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      i = skip_plain_blocks(text, i);
      if (i == text.size()) break;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.substr(run_start, i - run_start));
      run_start = i + 1;
      switch (c) {
        case '"':
          out_.append(std::string_view("\\\""));
          break;
        case '\\':
          out_.append(std::string_view("\\\\"));
          break;
        case '\b':
          out_.append(std::string_view("\\b"));
          break;
        case '\f':
          out_.append(std::string_view("\\f"));
          break;
        case '\n':
          out_.append(std::string_view("\\n"));
          break;
        case '\r':
          out_.append(std::string_view("\\r"));
          break;
        case '\t':
          out_.append(std::string_view("\\t"));
          break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
          out_.append(std::string_view(escape, 6));
        }
      }
    }
    out_.append(text.substr(run_start));
    out_.append(std::string_view("\""));
  }

  Out& out_;
  int indent_;
  bool after_key_ = false;
  std::vector<Level> levels_;
};

}  // namespace lanjian
