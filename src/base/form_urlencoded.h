#pragma once

// application/x-www-form-urlencoded, the form of the sign-in page's query and of the
// sign-in link's query.

#include <map>
#include <string>
#include <string_view>

namespace lanjian {

using FormPairs = std::map<std::string, std::string, std::less<>>;

// Letters, digits and "*-._" stay; a space becomes "+"; every other byte becomes %XX.
[[nodiscard]] std::string form_encode(std::string_view text);

// The pairs of a query ("a=1&b=2"): "+" is a space, %XX a byte, a pair without "=" has an
// empty value, and a key given twice keeps its last value. Bytes that decode to no valid
// UTF-8 become U+FFFD.
[[nodiscard]] FormPairs form_decode(std::string_view query);

// `text` with every %XX replaced by its byte and "+" kept, as a URL's path is read; invalid
// UTF-8 becomes U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace lanjian
