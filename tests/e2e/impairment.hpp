#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace loudnest::e2e {

// How one direction of the impaired link treats packets: what a Wi-Fi hop does to them.
struct Impairment {
    // Each packet waits `delay` ± a uniform share of `jitter` (never less than nothing), and
    // never leaves before the one ahead of it: a radio link delays but does not reorder.
    std::chrono::microseconds delay{0};
    std::chrono::microseconds jitter{0};
    double loss_percent = 0;
    // Every `stall_every` (0: never) the link holds every packet for `stall_for`, then
    // releases them all at once, in order. The first stall comes one period after the
    // setting.
    std::chrono::milliseconds stall_every{0};
    std::chrono::milliseconds stall_for{0};
    // Drops every packet until restored, as a link out of range does.
    bool cut = false;

    // 1 % loss, 5 ms ± 30 ms, a 300 ms stall once a minute.
    static Impairment wifi();

    // The settings as one line of words "key=value" (times in ms), as the link's command
    // line and control socket take them; parse() reads it back, keys left out being 0.
    std::string text() const;
    static Impairment parse(std::string_view text);  // throws std::invalid_argument

    bool operator==(const Impairment&) const = default;
};

// What one direction did with the packets it was given.
struct LinkCounts {
    std::uint64_t received = 0;  // packets given to it
    std::uint64_t delivered = 0;  // packets passed on
    std::uint64_t lost = 0;  // dropped at random
    std::uint64_t cut = 0;  // dropped while cut
    std::uint64_t overflow = 0;  // dropped because the queue was full
    std::uint64_t queued = 0;  // waiting now
};

// One direction of the link: a FIFO of packets with the time each may leave. Pure logic
// with the clock passed in, so that the link's program and a test drive it alike.
class ImpairedDirection {
public:
    using Clock = std::chrono::steady_clock;
    using Packet = std::vector<std::uint8_t>;
    // As many packets as a 1000-packet qdisc would hold.
    static constexpr std::size_t QUEUE_LIMIT = 1000;

    ImpairedDirection(const Impairment& settings, std::uint64_t seed, Clock::time_point now);

    // New settings from `now` on; packets already queued keep their times.
    void configure(const Impairment& settings, Clock::time_point now);
    const Impairment& settings() const { return settings_; }
    // Holds every packet from `now` for `length`, as a periodic stall does.
    void stall(std::chrono::microseconds length, Clock::time_point now);

    // Takes a packet that arrived at `now`: queues it, or drops it and counts why.
    void arrive(Packet packet, Clock::time_point now);
    // Hands every packet that may leave by `now` to `send`, oldest first.
    void release(Clock::time_point now, const std::function<void(const Packet&)>& send);
    // When release() next has something to hand over; nothing while the queue is empty.
    std::optional<Clock::time_point> next_release(Clock::time_point now);

    LinkCounts counts() const;

private:
    // Starts each periodic stall whose time has come.
    void follow_schedule(Clock::time_point now);

    Impairment settings_;
    std::mt19937_64 random_;
    std::deque<std::pair<Clock::time_point, Packet>> queue_;
    Clock::time_point last_due_{};
    Clock::time_point held_until_{};
    std::optional<Clock::time_point> next_stall_;
    LinkCounts counts_;
};

}  // namespace loudnest::e2e
