#pragma once

#include "engine/output.hpp"

namespace loudnest::helper {

// An output on a file descriptor it does not own (standard output, standard error, a pipe).
class DescriptorOutput final : public Output {
public:
    explicit DescriptorOutput(int descriptor) : descriptor_(descriptor) {}

    // Loops over partial writes; gives up once the descriptor fails for good (a reader that
    // is gone), as the helper has nobody to tell.
    void write(std::span<const std::uint8_t> bytes) override;

private:
    const int descriptor_;
};

}  // namespace loudnest::helper
