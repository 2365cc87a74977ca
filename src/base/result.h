#pragma once

// A value or a failure (base/error.h). Member names follow std::expected so this can become
// an alias once the toolchain ships it; every expected failure in the system travels as one.

#include <utility>
#include <variant>

#include "base/error.h"

namespace lanjian {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure error) : state_(std::in_place_index<1>, std::move(error)) {}
  // The requires-clause keeps Result itself out; clang-tidy 14 does not read it.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
           !std::is_same_v<std::decay_t<U>, Failure>) Result(U&& value)
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)

  [[nodiscard]] bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& error() const { return std::get<1>(state_); }
  // This failure, for a caller of another result type.
  [[nodiscard]] Failure failure() const { return error(); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure error) : error_(std::move(error)), failed_(true) {}

  [[nodiscard]] bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const Failure& error() const { return error_; }
  [[nodiscard]] Failure failure() const { return error_; }

 private:
  Failure error_;
  bool failed_ = false;
};

}  // namespace lanjian

#define LANJIAN_CONCAT_INNER(a, b) a##b
#define LANJIAN_CONCAT(a, b) LANJIAN_CONCAT_INNER(a, b)

// Returns the failure of `expr` from the enclosing function, whose own Result type may differ.
#define TRY(expr)                                                              \
  do {                                                                         \
    if (auto try_result_ = (expr); !try_result_) return try_result_.failure(); \
  } while (0)

// Declares `decl` from the value of `expr`, or returns its failure.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(LANJIAN_CONCAT(try_result_, __LINE__), decl, expr)
// NOLINTBEGIN(bugprone-macro-parentheses): `tmp` is a name and `decl` a declaration.
#define TRY_ASSIGN_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                     \
  if (!tmp) return tmp.failure();        \
  decl = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
