/*
 * Queues outgoing WebSocket frames until a writer collects them all with take. Each add counts its
 * bytes and then calls the wake callback, if one is set. Ready frames are stored as bytes, but
 * time replies stay unrendered until take.
 */
#include "service/websocket/control_outbox.hpp"

#include "service/broadcast/sender_clock.hpp"
#include "service/websocket/ws_frame.hpp"

#include <chrono>

namespace loudnest {
namespace {

// A reply's text with the longest numbers it can hold, and its frame header.
constexpr std::size_t TIME_REPLY_BYTES_AT_MOST = 128;

}  // namespace

void ControlOutbox::add_frames(std::string_view bytes) {
    if (bytes.empty()) return;
    waiting_.emplace_back(std::string(bytes));
    added(bytes.size());
}

void ControlOutbox::add_text(std::string_view text) {
    const FrameHeader header(FrameKind::text, text.size());
    std::string frame(reinterpret_cast<const char*>(header.data()), header.size());
    frame += text;
    const std::size_t bytes = frame.size();
    waiting_.emplace_back(std::move(frame));
    added(bytes);
}

// Its final length is unknown until it is rendered, so an upper bound is counted in its place.
void ControlOutbox::add_time_reply(const TimeRequest& request, std::int64_t received_us) {
    waiting_.emplace_back(TimeReply{request, received_us});
    added(TIME_REPLY_BYTES_AT_MOST);
}

// Call only after the item is queued, so that whoever is woken finds it.
void ControlOutbox::added(std::size_t bytes) {
    waiting_bytes_ += bytes;
    if (wake_) wake_();
}

// Joins everything in arrival order and empties the queue. The clock is read here, once for the
// batch, so time spent waiting in the queue falls before a reply's send time.
std::string ControlOutbox::take() {
    std::string out;
    const std::int64_t now_us = sender_time_us(std::chrono::steady_clock::now());
    for (const auto& item : waiting_) {
        if (const auto* frames = std::get_if<std::string>(&item)) {
            out += *frames;
            continue;
        }
        const auto& reply = std::get<TimeReply>(item);
        const std::string text = render_time_reply(reply.request, reply.received_us, now_us);
        const FrameHeader header(FrameKind::text, text.size());
        out.append(reinterpret_cast<const char*>(header.data()), header.size());
        out += text;
    }
    waiting_.clear();
    waiting_bytes_ = 0;
    return out;
}

}  // namespace loudnest
