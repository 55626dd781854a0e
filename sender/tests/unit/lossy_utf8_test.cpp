/*
 * Checks that replace_invalid_utf8 leaves well-formed text alone and puts U+FFFD where bytes are
 * ill-formed.
 */
#include "core/lossy_utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace loudnest {
namespace {

TEST(LossyUtf8Test, ReplacesEachIllFormedSequence) {
    // Literals are split before "b" because a hex escape would absorb it as another digit. A
    // cut-off but valid prefix gives one replacement; the surrogate's three bytes give three,
    // since its second byte can't follow the first.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/plain", "/tmp/plain"},
        {"/Users/안녕/🎧", "/Users/안녕/🎧"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"a\xe2\x82"
         "b",
         "a\uFFFD"
         "b"},  // a truncated sequence is one replacement
        {"\xc0\xaf", "\uFFFD\uFFFD"},  // overlong
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"end\xf0\x9f\x8e", "end\uFFFD"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(replace_invalid_utf8(bytes), text) << bytes;
}

}  // namespace
}  // namespace loudnest
