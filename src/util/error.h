// Error values: how every module reports failure.
//
// An `Error` is either empty (no error) or carries a message text. An error
// that wraps another keeps a fixed context text followed by ": " and the inner
// error's text. `Result<T>` holds either a value or an error. Both are plain
// values, safe to copy between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarv {

class Error {
 public:
  // No error.
  Error() = default;

  // An error with the given text; an empty text is still an error.
  static Error New(std::string message) { return Error(std::move(message), true); }

  // `context` followed by ": " and the text of `inner`.
  static Error Wrap(std::string_view context, const Error& inner) {
    std::string text(context);
    text += ": ";
    text += inner.message_;
    return New(std::move(text));
  }

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  Error(std::string message, bool failed) : message_(std::move(message)), failed_(failed) {}

  std::string message_;
  bool failed_ = false;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace tarv
