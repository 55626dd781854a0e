/*
 * Builds the error value the helper reports and composes the fallback sentence for errors without
 * text.
 */
#include "platform/platform_error.h"

#include <utility>

namespace loudnest::capture {

PlatformError::PlatformError(std::string domain, std::int64_t code, std::string localizedDescription)
    : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

// Domain "X" with code -3 ends the sentence in "(X error -3.)".
std::string PlatformError::genericDescription(const std::string& domain, std::int64_t code) {
    // U+2019 in "couldn’t", as the platform writes it.
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

}  // namespace loudnest::capture
