#pragma once

#include "common/error.hpp"
#include "service/server/app_state.hpp"

#include <memory>

namespace loudnest {

// Replaces the pairing code everywhere it is served and closes every receiver that was
// let in with an older one. Safe from any thread.
Result<std::shared_ptr<const Pairing>> new_pairing_code(const AppState& state);

}  // namespace loudnest
