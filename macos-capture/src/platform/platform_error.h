#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace loudnest::capture {

// A platform status code: 0 is success, anything else is the platform's own failure number.
using PlatformStatus = std::int32_t;
inline constexpr PlatformStatus statusOK = 0;

// An error as the platform reports it: a domain, a code and a text meant for people.
// Every error the helper shows is one of these, its own included.
class PlatformError : public std::exception {
public:
    PlatformError(std::string domain, std::int64_t code, std::string localizedDescription);

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The text the platform gives an error that brings no text of its own.
    static std::string genericDescription(const std::string& domain, std::int64_t code);

private:
    std::string domain_;
    std::int64_t code_;
    std::string description_;
};

}  // namespace loudnest::capture
