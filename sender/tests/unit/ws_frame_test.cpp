/*
 * Checks the WebSocket frame header for unmasked, final frames: the first byte gives the kind, and
 * the length uses one, three or nine bytes.
 */
#include "service/websocket/ws_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace loudnest {
namespace {

TEST(FrameHeaderTest, LengthTakesTheShortestFormAtEachBoundary) {
    struct Case {
        FrameKind kind;
        std::size_t payload;
        std::vector<std::uint8_t> header;
    };
    // Lengths up to 125 are stored directly; 126 announces two length bytes and 127 eight, highest
    // byte first. So 7680 (0x1e00) becomes 126, 0x1e, 0x00.
    const Case cases[] = {
        {FrameKind::binary, 0, {0x82, 0}},
        {FrameKind::binary, 125, {0x82, 125}},
        {FrameKind::binary, 126, {0x82, 126, 0x00, 126}},
        {FrameKind::binary, 7680, {0x82, 126, 0x1e, 0x00}},
        {FrameKind::binary, 65535, {0x82, 126, 0xff, 0xff}},
        {FrameKind::binary, 65536, {0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
        {FrameKind::binary, 0x0102030405, {0x82, 127, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {FrameKind::text, 82, {0x81, 82}},
    };
    for (const Case& c : cases) {
        const FrameHeader header(c.kind, c.payload);
        // The header's length varies, so only the first `size()` bytes are compared.
        EXPECT_EQ(std::vector<std::uint8_t>(header.data(), header.data() + header.size()), c.header)
            << "payload of " << c.payload << " bytes";
    }
}

}  // namespace
}  // namespace loudnest
