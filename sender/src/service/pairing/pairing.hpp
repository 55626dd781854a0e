#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace loudnest {

inline constexpr std::size_t TOKEN_LENGTH = 24;

// A fresh access token: 24 letters and digits drawn uniformly from the OS CSPRNG.
Result<std::string> generate_token();

// The first IPv4 address of a non-loopback interface, or 127.0.0.1.
std::string pick_lan_address();

// The pairing URL the phone scans.
std::string format_payload(const std::string& host, std::uint16_t port, const std::string& token);

// The browser listener's address. The token rides in the fragment, which a browser
// never sends, so it stays out of request lines and logs.
std::string format_listen_url(const std::string& host, std::uint16_t port, const std::string& token);

}  // namespace loudnest
