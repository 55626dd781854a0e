#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace loudnest {

enum class FrameKind : std::uint8_t { text = 0x1, binary = 0x2 };

// The header of one unmasked, unfragmented WebSocket message of `payload_size` bytes, as
// a server sends it. Every frame the sender writes after the handshake starts with one.
class FrameHeader {
public:
    FrameHeader(FrameKind kind, std::size_t payload_size);

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }

private:
    std::array<std::uint8_t, 10> bytes_{};
    std::size_t size_;
};

}  // namespace loudnest
