#pragma once

// The password of `user add` and `user passwd`, from standard input. Typed on a terminal, it
// is asked for with the typing kept off the screen (and off the terminal's scroll-back), and
// twice, since a typo nobody sees would lock the account out; from a pipe or a file it is the
// first line.

#include <iosfwd>
#include <string>

#include "base/result.h"

namespace lanjian::server {

// `in` reads the descriptor `descriptor`; the questions go to `questions`.
[[nodiscard]] Result<std::string> read_new_password(std::istream& in, int descriptor,
                                                    std::ostream& questions);

}  // namespace lanjian::server
