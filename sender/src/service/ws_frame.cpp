/*
 * Writes the shortest WebSocket header that can carry the payload size: 2, 4 or 10 bytes, with
 * extended lengths in big-endian order.
 */
#include "service/ws_frame.hpp"

namespace loudnest {

std::size_t binary_frame_header(std::size_t size, std::uint8_t (&out)[10]) {
    // FIN bit plus the binary opcode: the message is one whole frame.
    out[0] = 0x82;
    if (size < 126) {
        out[1] = static_cast<std::uint8_t>(size);
        return 2;
    }
    if (size <= 0xffff) {
        // A size of 300 gives 126, 1, 44.
        out[1] = 126;
        out[2] = static_cast<std::uint8_t>(size >> 8);
        out[3] = static_cast<std::uint8_t>(size);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    return 10;
}

}  // namespace loudnest
