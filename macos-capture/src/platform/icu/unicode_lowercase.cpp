#include "platform/text_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace loudnest::capture {

std::string unicodeLowercased(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    // The root locale: a device name has no language of its own.
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

}  // namespace loudnest::capture
