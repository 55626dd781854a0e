#pragma once

#include <cstdint>
#include <string_view>

namespace loudnest {

// The input sample formats the device source takes: the audio library delivers no
// unsigned format.
enum class DeviceSampleFormat { F32, I16 };

std::string_view format_name(DeviceSampleFormat format);

inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }

}  // namespace loudnest
