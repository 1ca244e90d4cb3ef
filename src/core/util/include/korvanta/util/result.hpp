/*
 * Lets a function return success or an error through one type. fail() wraps an error in a Failure,
 * which names no value type, so it converts into a Result of whatever T the function declares. The
 * caller tests ok() before reading value() or error(), and failure() passes an error up through a
 * function with another T.
 */
#pragma once
// A small expected-like result: either a value or an error (by default a text).
// Errors are values in this code base; nothing is thrown across layers.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvanta {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}
// A literal becomes owned text here; the template above would deduce const char* and keep just the
// pointer.
inline Failure<std::string> fail(const char* error) { return Failure<std::string>{error}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Built by index, not by type, so that T and E may be the same, as in Result<std::string>.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <class U>
  requires std::is_constructible_v<E, U> Result(Failure<U> f)
      : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Asking for the side that is not held throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Hands the error on unchanged, for early returns of another value type.
  Failure<E> failure() const& { return Failure<E>{error()}; }
  Failure<E> failure() && { return Failure<E>{std::move(error())}; }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // Success is the default state, so a function can end with return {}.
  Result() = default;
  template <class U>
  requires std::is_constructible_v<E, U> Result(Failure<U> f)
      : e_(std::move(f.error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Precondition: !ok(). Dereferencing an empty optional is undefined, where std::get in the
  // primary template throws.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }
  Failure<E> failure() const& { return Failure<E>{*e_}; }
  Failure<E> failure() && { return Failure<E>{std::move(*e_)}; }

 private:
  std::optional<E> e_;
};

}  // namespace korvanta
