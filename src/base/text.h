#pragma once

// Measures of user text as the page sees it: lengths in UTF-16 code units (what a
// JavaScript string's length reports) and Unicode White_Space. Input is valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace lanjian {

// Characters outside the Basic Multilingual Plane count two, as in JavaScript.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// The text without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The text with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD, for
// bytes from outside (a program's output, a decoded link) before they are measured or stored.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

// Whether the text is printable ASCII (tab allowed): what a header value from outside may be
// before it is kept and sent again.
[[nodiscard]] bool printable_ascii(std::string_view text);

// Replaces every `mark` in `text` with `with`, never looking again inside what it put in.
void replace_all(std::string& text, std::string_view mark, std::string_view with);

// The text with its ASCII capitals in lower case, for names matched without regard to case
// (header names, file extensions, column names); other bytes stay as they are.
[[nodiscard]] std::string ascii_lower(std::string_view text);

}  // namespace lanjian
