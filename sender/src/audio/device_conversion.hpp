#pragma once

#include <cstdint>
#include <string_view>

namespace loudnest {

// The input sample formats the device source takes.
enum class DeviceSampleFormat { F32, I16, U16 };

std::string_view format_name(DeviceSampleFormat format);

inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
// Offset binary: 32768 is silence.
inline float sample_to_f32(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

}  // namespace loudnest
