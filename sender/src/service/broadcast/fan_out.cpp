#include "service/broadcast/fan_out.hpp"

namespace loudnest {

boost::asio::awaitable<void> fan_out_audio(SourceReceiver rx, std::shared_ptr<BroadcastRing> tx) {
    while (ChunkPtr chunk = co_await rx.receive()) {
        tx->send(std::move(chunk));  // nobody listening: the chunk is simply dropped
    }
}

}  // namespace loudnest
