#pragma once
// Errors travel as values: an operation gives its value or an Error whose text callers log, wrap
// behind their own prefix or pass on.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor_rest::etc {

struct Error {
  std::string text;
};

// The value or the error. Test `if (!r)`, then use `*r`, `r->` or `r.error()`.
// (boost::system::result refuses to convert a std::string into Result<std::string> because an
// aggregate Error is constructible from it too; this one converts from T and from Error only.)
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(const Error& error) : state_(std::in_place_index<1>, error) {}
  Result(Error&& error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  bool has_error() const noexcept { return state_.index() == 1; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  Error& error() & { return std::get<1>(state_); }
  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Absent on success.
using MaybeError = std::optional<Error>;

inline Error MakeError(std::string text) { return Error{std::move(text)}; }

}  // namespace velmor_rest::etc
