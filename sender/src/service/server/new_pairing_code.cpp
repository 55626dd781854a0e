/*
 * Renews the pairing, then has the registry close receivers of older generations; a failed renewal
 * closes none.
 */
#include "service/server/new_pairing_code.hpp"

namespace loudnest {

Result<std::shared_ptr<const Pairing>> new_pairing_code(const AppState& state) {
    auto renewed = state.pairing->renew();
    if (!renewed) return renewed;
    state.receivers->keep_only_generation((*renewed)->generation);
    return renewed;
}

}  // namespace loudnest
