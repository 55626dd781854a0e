#pragma once

#include "service/broadcast/broadcast_ring.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>

namespace loudnest {

using TestToneFlag = std::shared_ptr<std::atomic<bool>>;

// While the flag is set, broadcasts a louder 440 Hz tone every 20 ms beside the
// captured audio. Runs for the life of the runtime.
boost::asio::awaitable<void> run_test_tone_source(std::shared_ptr<BroadcastRing> tx, TestToneFlag flag);

}  // namespace loudnest
