#pragma once

#include "audio/stats.hpp"
#include "core/config.hpp"
#include "service/broadcast/broadcast_ring.hpp"
#include "service/broadcast/test_tone.hpp"
#include "service/pairing/current_pairing.hpp"
#include "service/receivers/receiver_registry.hpp"
#include "service/receivers/room_delay.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace loudnest {

// What every request handler sees. Filled once at start and never changed: what
// changes at run time (the pairing code included) lives in the objects it points to.
struct AppState {
    std::shared_ptr<CurrentPairing> pairing;
    std::shared_ptr<ReceiverRegistry> receivers;
    std::shared_ptr<BroadcastRing> audio_tx;
    StatsHandle stats;
    std::optional<std::filesystem::path> status_file;
    TestToneFlag test_tone;
    std::shared_ptr<RoomDelay> room_delay = RoomDelay::fixed(DEFAULT_LISTEN_DELAY);  // for timed listeners
};

// Immutable, so handlers share it without a lock.
using SharedAppState = std::shared_ptr<const AppState>;

}  // namespace loudnest
