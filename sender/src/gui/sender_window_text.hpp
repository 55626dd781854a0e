#pragma once

#include "audio/stats.hpp"
#include "core/receiver_view.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loudnest {

// The texts of the sender window that depend on data, kept apart from drawing.

std::string address_line(std::string_view local_ip, std::uint16_t port);
std::string audio_format_line();
std::string capture_state_line(bool running);
std::string counters_line(const AudioSourceStats& snapshot);
std::string server_stopped_line(std::string_view message);

std::string receivers_count_line(std::size_t connected);
// "192.168.1.20 · iPhone · Safari · 2 min 5 s · opus 20.1 KB/s · backlog 40 ms": what its
// chunk messages carry and how many bytes a second they take; an ended one ends in its reason.
// A timed browser listener adds how far from the room's target it plays: "· sync ±0.4 ms".
std::string receiver_line(const ReceiverView& receiver);

// "sync ±0.4 ms", with " (late)" while the listener cannot hold the room's delay.
std::string sync_text(const ListenerReport& report);

// "방 지연 180 ms · Android · Chrome (블루투스)": the room's delay and the listener whose need
// sets it; "(고정)" for a delay fixed on the command line. None without a timed listener.
std::optional<std::string> room_delay_line(const ReceiversView& receivers);

// How full the peak bar is: the peak within 0 to 1.
float peak_fraction(float peak_level);

}  // namespace loudnest
