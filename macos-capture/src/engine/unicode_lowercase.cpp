/*
 * Lower-cases text by decoding UTF-8 into ICU's UTF-16 string, mapping it there and encoding it
 * back.
 */
#include "engine/unicode_lowercase.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace loudnest::helper {

std::string unicode_lowercase(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    // toUTF8String appends, so lowered must start empty.
    text.toUTF8String(lowered);
    return lowered;
}

}  // namespace loudnest::helper
