/*
 * Checks that slots are filled in a single pass, and that the built-in templates begin and end
 * exactly where the page assembly expects.
 */
#include "service/pages/status_page_template.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

TEST(StatusPageTemplateTest, FillsNamedSlotsAndLeavesTheRest) {
    // The value of `y` is itself a slot, yet it comes out as literal text because inserted values
    // are not scanned again.
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"a {{x}} b {{y}}{{x}}", "a 1 b {{x}}1"},
        {"{{unknown}} {x} }} {{", "{{unknown}} {x} }} {{"},
        {"{{x", "{{x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_template(c.text, {{"x", "1"}, {"y", "{{x}}"}}), c.filled) << c.text;
    }
}

TEST(StatusPageTemplateTest, BuiltInTemplatesEndWithoutALineFeed) {
    EXPECT_TRUE(status_page_template().starts_with("<!doctype html>\n"));
    EXPECT_TRUE(status_page_template().ends_with("\n</html>"));
    EXPECT_TRUE(status_listen_template().starts_with("\n    <h2>"));
    EXPECT_TRUE(status_listen_template().ends_with("</code>"));
    EXPECT_TRUE(status_page_style_hash().starts_with("'sha256-"));
    // A 32-byte SHA-256 digest takes 44 base64 characters, padding included.
    EXPECT_EQ(status_page_style_hash().size(), std::string_view("'sha256-'").size() + 44);
}

}  // namespace
}  // namespace loudnest
