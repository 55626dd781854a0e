/*
 * Turns a line of settings into delays, losses and stalls on a queue of packets. Each packet
 * enters through arrive(), which drops it or queues it with a due time; release() later sends what
 * is due, and next_release() says when to try again. Stalls leave due times alone: stall() and
 * follow_schedule() only push back held_until_, which release() checks before it looks at the
 * queue. Time comes solely from the `now` arguments, so callers should pass times that do not go
 * backwards.
 */
#include "impairment.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace loudnest::e2e {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

double to_ms(microseconds time) { return static_cast<double>(time.count()) / 1000.0; }

// to_chars writes the shortest text that reads back as the same double, so text() loses no
// precision; 32 characters hold any double.
std::string number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

double parse_number(std::string_view key, std::string_view value) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // from_chars stops at the first character it cannot use, so "5ms" yields 5 and is caught only
    // by the test on `end`. It also accepts "inf" and "nan", hence isfinite.
    if (error != std::errc{} || end != value.data() + value.size() || !std::isfinite(parsed) || parsed < 0) {
        throw std::invalid_argument("impairment: " + std::string(key) + " wants a number >= 0, not \"" +
                                    std::string(value) + "\"");
    }
    return parsed;
}

microseconds from_ms(double ms) { return microseconds(std::llround(ms * 1000.0)); }

}  // namespace

Impairment Impairment::wifi() {
    Impairment wifi;
    wifi.delay = milliseconds(5);
    wifi.jitter = milliseconds(30);
    wifi.loss_percent = 1;
    wifi.stall_every = milliseconds(60'000);
    wifi.stall_for = milliseconds(300);
    return wifi;
}

std::string Impairment::text() const {
    return "delay_ms=" + number(to_ms(delay)) + " jitter_ms=" + number(to_ms(jitter)) +
           " loss_percent=" + number(loss_percent) + " stall_every_ms=" + std::to_string(stall_every.count()) +
           " stall_for_ms=" + std::to_string(stall_for.count()) + " cut=" + (cut ? "1" : "0");
}

Impairment Impairment::parse(std::string_view text) {
    Impairment parsed;
    std::istringstream words{std::string(text)};
    // Empty text gives the defaults, and a repeated key takes its last value.
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) throw std::invalid_argument("impairment: \"" + word + "\" is not key=value");
        const std::string key = word.substr(0, equals);
        const double value = parse_number(key, std::string_view(word).substr(equals + 1));
        if (key == "delay_ms") {
            parsed.delay = from_ms(value);
        } else if (key == "jitter_ms") {
            parsed.jitter = from_ms(value);
        } else if (key == "loss_percent") {
            if (value > 100) throw std::invalid_argument("impairment: loss_percent above 100");
            parsed.loss_percent = value;
        } else if (key == "stall_every_ms") {
            // Stall times are whole milliseconds: 0.4 rounds to 0, which turns periodic stalls
            // off.
            parsed.stall_every = milliseconds(std::llround(value));
        } else if (key == "stall_for_ms") {
            parsed.stall_for = milliseconds(std::llround(value));
        } else if (key == "cut") {
            parsed.cut = value != 0;
        } else {
            throw std::invalid_argument("impairment: unknown key \"" + key + "\"");
        }
    }
    return parsed;
}

ImpairedDirection::ImpairedDirection(const Impairment& settings, std::uint64_t seed, Clock::time_point now)
    : random_(seed) {
    configure(settings, now);
}

void ImpairedDirection::configure(const Impairment& settings, Clock::time_point now) {
    settings_ = settings;
    // The old schedule goes, but held_until_ stays, so a stall in progress runs to its end. A
    // schedule exists only with a positive period, which follow_schedule() needs for its division.
    next_stall_.reset();
    if (settings_.stall_every.count() > 0 && settings_.stall_for.count() > 0) next_stall_ = now + settings_.stall_every;
}

void ImpairedDirection::stall(microseconds length, Clock::time_point now) {
    held_until_ = std::max(held_until_, now + length);
}

void ImpairedDirection::follow_schedule(Clock::time_point now) {
    if (!next_stall_ || now < *next_stall_) return;
    // Skips the stalls that a long sleep passed over entirely: they held nothing.
    const auto every = settings_.stall_every;
    // With a period of 400 ms, a stall due at 400 and now at 1300, `missed` is 2: the stall of
    // 1200 applies and the next is set for 1600.
    const auto missed = (now - *next_stall_) / every;
    *next_stall_ += missed * every;
    held_until_ = std::max(held_until_, *next_stall_ + settings_.stall_for);
    *next_stall_ += every;
}

void ImpairedDirection::arrive(Packet packet, Clock::time_point now) {
    ++counts_.received;
    // Each packet ends in one count or in the queue, so received equals delivered, lost, cut,
    // overflow and queued together.
    if (settings_.cut) {
        ++counts_.cut;
        return;
    }
    if (settings_.loss_percent > 0 && std::bernoulli_distribution(settings_.loss_percent / 100.0)(random_)) {
        ++counts_.lost;
        return;
    }
    if (queue_.size() >= QUEUE_LIMIT) {
        ++counts_.overflow;
        return;
    }
    auto wait = settings_.delay;
    if (settings_.jitter.count() > 0) {
        const auto spread = settings_.jitter.count();
        wait += microseconds(std::uniform_int_distribution<std::int64_t>(-spread, spread)(random_));
    }
    // With 5 ± 30 ms the wait runs from -25 to 35 ms, and below zero counts as zero. If one packet
    // is due at 35 ms, a later one drawn for 10 ms is also due at 35.
    const auto due = std::max(now + std::max(wait, microseconds(0)), last_due_);
    last_due_ = due;
    queue_.emplace_back(due, std::move(packet));
}

void ImpairedDirection::release(Clock::time_point now, const std::function<void(const Packet&)>& send) {
    // The schedule comes first, so that a stall starting by `now` holds packets that are due.
    follow_schedule(now);
    if (now < held_until_) return;
    while (!queue_.empty() && queue_.front().first <= now) {
        send(queue_.front().second);
        queue_.pop_front();
        ++counts_.delivered;
    }
}

std::optional<ImpairedDirection::Clock::time_point> ImpairedDirection::next_release(Clock::time_point now) {
    follow_schedule(now);
    if (queue_.empty()) return std::nullopt;
    // A time already past means release at once.
    return std::max(queue_.front().first, held_until_);
}

LinkCounts ImpairedDirection::counts() const {
    LinkCounts counts = counts_;
    counts.queued = queue_.size();
    return counts;
}

}  // namespace loudnest::e2e
