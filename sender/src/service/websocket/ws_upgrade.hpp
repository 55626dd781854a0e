#pragma once

#include "service/broadcast/broadcast_ring.hpp"
#include "service/broadcast/listen_codec.hpp"
#include "service/receivers/room_delay.hpp"

#include <cstdint>
#include <memory>

namespace loudnest {

// The request is a valid WebSocket handshake with the right token: upgrade it and
// stream to this receiver, which is already subscribed.
struct WsUpgrade {
    BroadcastReceiver rx;
    std::uint64_t pairing_generation = 0;  // of the token it presented
    std::uint64_t start_sequence = 0;  // the ring's count of chunks sent when it subscribed
    std::shared_ptr<RoomDelay> room;  // the room's delay: set for a timed stream only
    ListenCodec codec = ListenCodec::Pcm;  // Opus only on a timed stream
    std::uint32_t opus_bitrate = 0;  // bit/s of the room's encoder
};

}  // namespace loudnest
