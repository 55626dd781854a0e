/*
 * Builds error chains and renders them. Each context moves the current message to the front of the
 * causes, so both renderings read from the outermost message to the root.
 */
#include "common/error.hpp"

#include <cstring>

namespace loudnest {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, std::string cause, ErrorKind kind) : message_(std::move(message)), kind_(kind) {
    causes_.push_back(std::move(cause));
}

Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

// With message "b" and causes {"c"}, context "a" gives message "a" and causes {"b", "c"}. The kind
// is copied by hand because the one-argument constructor leaves it at Other.
Error Error::context(std::string outer) && {
    Error wrapped(std::move(outer));
    wrapped.kind_ = kind_;
    wrapped.causes_.reserve(causes_.size() + 1);
    wrapped.causes_.push_back(std::move(message_));
    for (auto& cause : causes_) wrapped.causes_.push_back(std::move(cause));
    return wrapped;
}

std::string Error::one_line() const {
    std::string text = message_;
    for (const auto& cause : causes_) {
        text += ": ";
        text += cause;
    }
    return text;
}

std::string Error::report() const {
    std::string text = message_;
    if (causes_.empty()) return text;
    text += "\n\nCaused by:";
    // A single cause is printed without a number; from two on they count from 0.
    const bool numbered = causes_.size() >= 2;
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        text += "\n    ";
        if (numbered) text += std::to_string(i) + ": ";
        text += causes_[i];
    }
    return text;
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    // Copied into a string before returning, as the text may lie in the local buffer.
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace loudnest
