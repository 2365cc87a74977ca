#pragma once

// The words of a failure in the reader's language, and the line the log gets for what the
// words leave out. The Chinese words of the fixed failures are the system's own texts.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/language.h"

namespace lanjian {

// The words a person reads: never a system's or a library's own text, which is in whatever
// language that component speaks.
[[nodiscard]] std::string words(const Failure& failure, Language language);

// The code's own words with their parameters unfilled: "{}" stands for `detail`, "{2}" for
// `against`, "{sys}" for the system error's words, "{cause}" for the failure a step ended.
[[nodiscard]] std::string_view pattern(ErrorCode code, Language language);

// The line for the log when the words leave out something of `failure` (a component's own
// text, the system's description of its error); nothing when the words say it all.
[[nodiscard]] std::optional<std::string> log_line(const Failure& failure);

// Writes `log_line` to the standard error stream, prefixed by `program`.
void log_failure(std::string_view program, const Failure& failure);

// The failure in English with everything it carries, for an operator's terminal or a test's
// message.
[[nodiscard]] std::string describe(const Failure& failure);

}  // namespace lanjian
