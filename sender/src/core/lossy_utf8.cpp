#include "core/lossy_utf8.hpp"

#include <cstdint>

namespace loudnest {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The range the second byte must fall in after `lead`, per the well-formed byte
// sequences of Unicode (this rules out overlong forms, surrogates and > U+10FFFF).
bool second_byte_ok(std::uint8_t lead, std::uint8_t b) {
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return b >= 0x80 && b <= 0xBF;
    }
}

std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        const std::size_t length = sequence_length(at(pos));
        // How many bytes from `pos` form a valid prefix of the sequence.
        std::size_t valid = length == 0 ? 0 : 1;
        while (valid < length && pos + valid < bytes.size()) {
            const std::uint8_t b = at(pos + valid);
            const bool ok = valid == 1 ? second_byte_ok(at(pos), b) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(pos, length));
            pos += length;
        } else {
            text.append(REPLACEMENT);
            pos += valid == 0 ? 1 : valid;
        }
    }
    return text;
}

}  // namespace loudnest
