#pragma once

#include "core/receiver_view.hpp"

#include <string>

namespace loudnest {

// The /receivers document: {"receivers":[...],"ended":[...]}, one object per receiver.
std::string render_receivers_json(const ReceiversView& receivers);

}  // namespace loudnest
