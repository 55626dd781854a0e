/*
 * Pushes a whole span through write(2), moving past the part each call accepted; an interrupted
 * call is retried, any other error drops the rest.
 */
#include "engine/descriptor_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace loudnest::helper {

void DescriptorOutput::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

}  // namespace loudnest::helper
