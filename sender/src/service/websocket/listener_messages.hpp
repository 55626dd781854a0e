#pragma once

#include "core/receiver_view.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace loudnest {

// A timed listener asks for the sender's clock: `t0` is its own reading, echoed back.
struct TimeRequest {
    double t0 = 0;
};

// A text message from a timed listener; monostate for anything that is neither a time
// request nor a well-formed report, which is ignored.
using ListenerMessage = std::variant<std::monostate, TimeRequest, ListenerReport>;

// Longer messages are ignored unread: a report is a few dozen bytes.
inline constexpr std::size_t LISTENER_MESSAGE_LIMIT = 512;

ListenerMessage parse_listener_message(std::string_view text);

// The answer to a time request read at `t1_us` and answered at `t2_us`, sender time.
std::string render_time_reply(const TimeRequest& request, std::int64_t t1_us, std::int64_t t2_us);

}  // namespace loudnest
