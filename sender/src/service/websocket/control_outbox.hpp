#pragma once

#include "service/websocket/listener_messages.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace loudnest {

// Frames a connection owes its client besides audio: pongs, the closing handshake, time
// replies. They wait here for the connection's one writer, which puts them on the wire
// between chunk frames, so that none lands inside a chunk's frame. Used on the
// connection's strand only.
class ControlOutbox {
public:
    // `wake` tells the connection's writer that something waits; it may be called often.
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

    // Whole frames, already framed by the WebSocket layer.
    void add_frames(std::string_view bytes);
    // One text message, framed here.
    void add_text(std::string_view text);
    // A reply to a time request read at `received_us`; its send time is taken when written.
    void add_time_reply(const TimeRequest& request, std::int64_t received_us);

    bool empty() const { return waiting_.empty(); }
    // What waits, in bytes (a time reply counted at its largest).
    std::size_t waiting_bytes() const { return waiting_bytes_; }

    // Everything waiting, framed and in order, with time replies stamped now; empties the box.
    std::string take();

private:
    struct TimeReply {
        TimeRequest request;
        std::int64_t received_us;
    };

    void added(std::size_t bytes);

    std::function<void()> wake_;
    std::vector<std::variant<std::string, TimeReply>> waiting_;
    std::size_t waiting_bytes_ = 0;
};

}  // namespace loudnest
