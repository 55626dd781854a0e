/*
 * Names sample formats for display, and stops the build on big-endian hosts, where samples in host
 * order would break the chunks' little-endian layout.
 */
#include "audio/device_conversion.hpp"

#include <bit>

namespace loudnest {

static_assert(std::endian::native == std::endian::little, "chunks hold samples in host order");

std::string_view format_name(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::F32: return "F32";
        case DeviceSampleFormat::I16: return "I16";
    }
    return "?";
}

}  // namespace loudnest
