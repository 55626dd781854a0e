#pragma once

// A file handle on a POSIX file descriptor it does not own (standard output, standard error,
// a pipe's write end).

#include "platform/file_handle.h"

namespace loudnest::capture::posix {

class DescriptorFileHandle final : public FileHandle {
public:
    explicit DescriptorFileHandle(int descriptor) : descriptor_(descriptor) {}

    // Loops over partial writes; gives up silently once the descriptor fails for good.
    void writeData(std::span<const std::uint8_t> bytes) override;

private:
    const int descriptor_;
};

}  // namespace loudnest::capture::posix
