// Walks the server's WebSocket frames as bytes arrive, keeping only the stamp at the
// start of each payload: what a load client needs to know of a message.
#pragma once

#include "wire.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fanout {

struct FrameReader {
    std::uint8_t header[14];
    std::uint8_t header_have = 0;
    std::uint8_t header_need = 2;
    bool in_payload = false;
    bool unexpected = false;  // fragmented or masked: the server must send neither
    std::uint8_t opcode = 0;
    std::uint64_t payload_size = 0;
    std::uint64_t payload_left = 0;
    std::uint8_t stamp_bytes[sizeof(Stamp)];
    std::uint8_t stamp_have = 0;

    // The stamp of the message just completed; zeros where the payload was shorter.
    Stamp stamp() const {
        Stamp s{};
        std::memcpy(&s, stamp_bytes, std::min<std::size_t>(stamp_have, sizeof s));
        return s;
    }

    // Calls on_message() after each complete message, with this reader describing it.
    template <class OnMessage>
    void consume(const std::uint8_t* data, std::size_t size, OnMessage&& on_message) {
        while (size > 0) {
            if (!in_payload) {
                const std::size_t take = std::min<std::size_t>(size, header_need - header_have);
                std::memcpy(header + header_have, data, take);
                header_have = static_cast<std::uint8_t>(header_have + take);
                data += take;
                size -= take;
                if (header_have == 2) {
                    const std::uint8_t length7 = header[1] & 0x7f;
                    header_need = static_cast<std::uint8_t>(2 +
                                                            (length7 == 126   ? 2
                                                             : length7 == 127 ? 8
                                                                              : 0) +
                                                            ((header[1] & 0x80) ? 4 : 0));
                }
                if (header_have < header_need) continue;
                const std::uint8_t length7 = header[1] & 0x7f;
                std::uint64_t length = length7;
                if (length7 == 126) length = (std::uint64_t{header[2]} << 8) | header[3];
                if (length7 == 127) {
                    length = 0;
                    for (int i = 0; i < 8; ++i) length = (length << 8) | header[2 + i];
                }
                unexpected = !(header[0] & 0x80) || (header[1] & 0x80);
                opcode = header[0] & 0x0f;
                payload_size = payload_left = length;
                stamp_have = 0;
                header_have = 0;
                header_need = 2;
                in_payload = true;
            } else {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, payload_left));
                if (stamp_have < sizeof stamp_bytes) {
                    const std::size_t keep = std::min<std::size_t>(take, sizeof stamp_bytes - stamp_have);
                    std::memcpy(stamp_bytes + stamp_have, data, keep);
                    stamp_have = static_cast<std::uint8_t>(stamp_have + keep);
                }
                data += take;
                size -= take;
                payload_left -= take;
            }
            if (in_payload && payload_left == 0) {
                in_payload = false;
                on_message(*this);
            }
        }
    }
};

}  // namespace fanout
