// Error values and Result<T>: every fallible operation of the engine returns one of these;
// nothing is thrown across modules.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tamor {

// An error is its message plus an optional code that survives wrapping, so a caller can ask
// whether a well-known error sits anywhere in the chain (Go's errors.Is).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}

  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  bool Is(std::string_view code) const { return !code_.empty() && code_ == code; }

  // "context: <cause>", keeping the cause's code.
  Error Wrap(std::string_view context) const {
    return Error(fmt::format("{}: {}", context, message_), code_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::string code_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, std::string code = {}) {
  return std::unexpected<Error>(Error(std::move(message), std::move(code)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps a failed result's error with a context text: "build sdl evaluator: <cause>".
inline std::unexpected<Error> WrapErr(const Error& e, std::string_view context) {
  return std::unexpected<Error>(e.Wrap(context));
}

inline Status Ok() { return {}; }

}  // namespace tamor

// Propagates a failed Result/Status out of the enclosing function.
#define TAMOR_TRY(expr)                                           \
  do {                                                            \
    if (auto _tamor_r = (expr); !_tamor_r) {                      \
      return std::unexpected<::tamor::Error>(std::move(_tamor_r).error()); \
    }                                                             \
  } while (0)

#define TAMOR_CONCAT_INNER(a, b) a##b
#define TAMOR_CONCAT(a, b) TAMOR_CONCAT_INNER(a, b)
// auto x = TAMOR_ASSIGN(expr) is not expressible portably; use: TAMOR_ASSIGN(auto x, expr);
#define TAMOR_ASSIGN(decl, expr) TAMOR_ASSIGN_IMPL(TAMOR_CONCAT(_tamor_a, __LINE__), decl, expr)
#define TAMOR_ASSIGN_IMPL(tmp, decl, expr)                                   \
  auto tmp = (expr);                                                         \
  if (!tmp) return std::unexpected<::tamor::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
