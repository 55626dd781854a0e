#pragma once

#include "audio/source_queue.hpp"
#include "service/broadcast/broadcast_ring.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace loudnest {

// Moves every chunk from the source queue into the broadcast ring, in order,
// until the source ends.
boost::asio::awaitable<void> fan_out_audio(SourceReceiver rx, std::shared_ptr<BroadcastRing> tx);

}  // namespace loudnest
