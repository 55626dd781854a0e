#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace loudnest {

// The failures a caller tells apart; every other error is only shown.
enum class ErrorKind {
    Other,
    // The listening socket could not be bound: the port is taken, or not ours to take.
    BindFailed,
};

// An error message with the chain of causes that led to it, outermost first, and the
// kind of failure at its root.
class Error {
public:
    Error() = default;
    explicit Error(std::string message);
    Error(std::string message, std::string cause, ErrorKind kind = ErrorKind::Other);

    // Wraps this error as the cause of a new, outer message.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    // Kept through every context added on top.
    ErrorKind kind() const { return kind_; }

    // Message and causes joined by ": " on one line.
    std::string one_line() const;
    // The text printed after "Error: ": message, then "Caused by:" and the indented causes.
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
    ErrorKind kind_ = ErrorKind::Other;
};

// The operating system's text for an error number, as users see it elsewhere:
// "Address already in use (os error 98)".
std::string os_error_text(int errnum);

// A value, or the error that stood in its way.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    explicit operator bool() const { return !error_; }
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

private:
    std::optional<Error> error_;
};

}  // namespace loudnest
