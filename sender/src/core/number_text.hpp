#pragma once

#include <cstdint>
#include <string>

namespace loudnest {

// `value` with exactly `decimals` digits after the point.
std::string fixed(double value, int decimals);

// "1023 B", "1.0 KB", "1.0 MB".
std::string format_size(std::uint64_t bytes);

}  // namespace loudnest
