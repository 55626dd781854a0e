/*
 * Splits and trims text at Unicode white space and tests whether it is valid UTF-8. All of it
 * rests on decode_utf8, which reads one character or reports 0. Splitting and trimming step over
 * an undecodable byte as if it were a letter, while the validity test stops there. Every step
 * moves at least one byte, so the loops end on any input.
 */
#include "core/text.hpp"

#include <cstdint>

namespace loudnest {
namespace {

// The zero-width space U+200B is not in the set, so it stays inside a word.
bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not valid.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0,
        // the no-break space.
        value = (value << 6) | (byte(pos + i) & 0x3F);
    }
    static constexpr char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses characters written longer than needed: C0 A0 would yield 0x20, a space, but two
    // bytes must encode at least 0x80. Surrogates and values above U+10FFFF fail too.
    if (value < min_for_length[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    // Written only on success, so callers must look at the length before the character.
    out = value;
    return length;
}

// Length of the white-space character at `pos`, or 0 when there is none.
std::size_t whitespace_at(std::string_view text, std::size_t pos) {
    char32_t c;
    const std::size_t length = decode_utf8(text, pos, c);
    return length != 0 && is_unicode_whitespace(c) ? length : 0;
}

std::size_t step_at(std::string_view text, std::size_t pos) {
    char32_t c;
    const std::size_t length = decode_utf8(text, pos, c);
    return length == 0 ? 1 : length;
}

}  // namespace

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t ws = whitespace_at(text, pos)) {
            // The test folds runs of white space and drops leading ones: "  a  b" gives two words,
            // none empty.
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is emptied before reuse.
            word.clear();
            pos += ws;
        } else {
            const std::size_t step = step_at(text, pos);
            word.append(text.substr(pos, step));
            pos += step;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The result is a view into the caller's text and lives no longer than it; blank text gives an
// empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t ws = whitespace_at(text, begin);
        if (ws == 0) break;
        begin += ws;
    }
    // Scan forward to find where the trailing run of white space starts.
    std::size_t end = begin;
    // For "a b " the end moves to 1 after "a" and to 3 after "b", then stays, so the inner space
    // is kept.
    for (std::size_t pos = begin; pos < text.size();) {
        if (const std::size_t ws = whitespace_at(text, pos)) {
            pos += ws;
        } else {
            pos += step_at(text, pos);
            end = pos;
        }
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c;
        const std::size_t length = decode_utf8(text, pos, c);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

}  // namespace loudnest
