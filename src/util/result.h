// Expected failures travel as values: a Result holds either a value or an Error
// whose text is exactly what the user will read after "Error: ".
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orv {

struct Error {
  std::string message;
  // The backend answered 401 to a call that carried the session token.
  bool session_refused = false;
};

inline Error make_error(std::string message) {
  return Error{std::move(message)};
}

// Wraps a cause the way "context: %w" does: the cause's text after a colon.
inline Error wrap_error(const std::string& context, const Error& cause) {
  return Error{context + ": " + cause.message, cause.session_refused};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(m_state); }

 private:
  std::variant<T, Error> m_state;
};

// Result<void>: success carries nothing.
struct Ok {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }

 private:
  Error m_error;
  bool m_failed = false;
};

using Status = Result<void>;

}  // namespace orv
