/*
 * Encodes a WebSocket frame header in its shortest form, leaving the mask bit clear.
 */
#include "service/websocket/ws_frame.hpp"

namespace loudnest {

FrameHeader::FrameHeader(FrameKind kind, std::size_t payload_size) {
    bytes_[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(kind));  // FIN: one frame per message
    if (payload_size < 126) {
        bytes_[1] = static_cast<std::uint8_t>(payload_size);
        size_ = 2;
    } else if (payload_size <= 0xffff) {
        // 126 announces a 16-bit length, high byte first: 300 is written as 0x01 0x2c.
        bytes_[1] = 126;
        bytes_[2] = static_cast<std::uint8_t>(payload_size >> 8);
        bytes_[3] = static_cast<std::uint8_t>(payload_size);
        size_ = 4;
    } else {
        bytes_[1] = 127;
        const auto size64 = static_cast<std::uint64_t>(payload_size);
        // High byte first again: 70000 ends in 01 11 70 after five zero bytes.
        for (int i = 0; i < 8; ++i) bytes_[2 + i] = static_cast<std::uint8_t>(size64 >> (56 - 8 * i));
        size_ = 10;
    }
}

}  // namespace loudnest
