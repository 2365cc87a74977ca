#pragma once

// How the tests read a failure: printed whole in an assertion's message; its Chinese words,
// the system's own texts, for comparing with them; and `said`, the text a test's table names
// a failure by.

#include <cstring>
#include <ostream>
#include <string>

#include "base/error_words.h"

namespace lanjian {

inline std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  return out << describe(failure);
}

[[nodiscard]] inline std::string zh(const Failure& failure) {
  return words(failure, Language::zh);
}

// A component's failure by the component's own text (the JSON reader's in its form, a system
// call's as strerror and the path), every other by its Chinese words.
[[nodiscard]] inline std::string said(const Failure& failure) {
  if (!failure.around.empty()) return zh(failure);
  switch (failure.code) {
    case ErrorCode::text:
    case ErrorCode::database:
    case ErrorCode::json_unreadable:
    case ErrorCode::network_failed:
    case ErrorCode::network_timeout:
    case ErrorCode::network_unreachable:
    case ErrorCode::shell_failed:
      return failure.detail;
    case ErrorCode::file_system:
      return std::string(std::strerror(failure.system_error)) + ": " + failure.detail;
    case ErrorCode::field_missing:
      return "missing field `" + failure.detail + "`" + failure.against;
    case ErrorCode::field_type:
      return "invalid type for field `" + failure.detail + "`: " + failure.against;
    case ErrorCode::not_an_object:
      return "invalid type: expected an object";
    default:
      return zh(failure);
  }
}

}  // namespace lanjian
