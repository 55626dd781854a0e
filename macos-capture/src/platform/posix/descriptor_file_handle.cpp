/*
 * Writes a whole byte span to a descriptor, blocking the caller for as long as write does.
 */
#include "platform/posix/descriptor_file_handle.h"

#include <cerrno>
#include <unistd.h>

namespace loudnest::capture::posix {

void DescriptorFileHandle::writeData(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal interrupted the call before any byte went out, so the same span is tried
            // again.
            if (errno == EINTR) continue;
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

}  // namespace loudnest::capture::posix
