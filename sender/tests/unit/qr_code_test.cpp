/*
 * Encodes a pairing link as a QR grid and checks its two renderings by reading them back into
 * modules. The SVG path is taken apart with a regular expression, the terminal text by its colour
 * codes. Both renderings put a margin of four light modules around the grid, which is why the
 * tests add 8 to the width and subtract 4 from coordinates.
 */
#include "service/pairing/qr_code.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace loudnest {
namespace {

const std::string kPayload =
    "loudnest://connect?host=192.168.1.20&port=48100&token=aBcDeFgHiJkLmNoPqRsTuVwX&codec=pcm_f32le&sampleRate=48000&channels=2";

TEST(QrCodeTest, GridIsSquare) {
    auto grid = encode_qr(kPayload);
    ASSERT_TRUE(grid);
    // A QR symbol of version v is 17 + 4v modules wide, from 21 for version 1 to 177 for version
    // 40.
    EXPECT_EQ((grid->width - 17) % 4, 0);
    EXPECT_EQ(grid->modules.size(), static_cast<std::size_t>(grid->width * grid->width));
    for (auto m : grid->modules) ASSERT_LE(m, 1);
}

TEST(QrCodeTest, SvgGeometry) {
    auto grid = encode_qr(kPayload);
    ASSERT_TRUE(grid);
    const std::string svg = render_qr_svg(*grid);
    EXPECT_EQ(svg.find('\n'), std::string::npos);
    const int units = grid->width + 8;
    // Rounds up to the smallest whole module size that makes the image at least 256 wide. A
    // 21-module grid has 29 units, and (256 + 28) / 29 gives 9, so the width is 261.
    const int s = (256 + units - 1) / units;
    const int w = units * s;
    EXPECT_GE(w, 256);
    const std::string ws = std::to_string(w);
    EXPECT_TRUE(
        svg.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "version=\"1.1\" width=\"" +
                        ws + "\" height=\"" + ws + "\" viewBox=\"0 0 " + ws + " " + ws +
                        "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + ws + "\" height=\"" + ws +
                        "\" fill=\"#fff\"/><path fill=\"#000\" d=\""))
        << svg.substr(0, 300);
    EXPECT_TRUE(svg.ends_with("\"/></svg>"));

    // One group per dark module, in row-major order, each a whole s-by-s square.
    const std::regex group("M(\\d+) (\\d+)h(\\d+)v(\\d+)H(\\d+)V(\\d+)");
    std::size_t count = 0;
    // Starts below index 0 so the first module can pass. The strict increase then rules out both
    // wrong order and a module drawn twice.
    long previous = -1;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it, ++count) {
        const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
        EXPECT_EQ(std::stoi((*it)[3]), s);
        EXPECT_EQ(std::stoi((*it)[4]), s);
        EXPECT_EQ(std::stoi((*it)[5]), x);
        EXPECT_EQ(std::stoi((*it)[6]), y);
        ASSERT_EQ(x % s, 0);
        ASSERT_EQ(y % s, 0);
        // Undoes the scaling and the margin: with s = 9, x = 36 is column 0 and x = 45 is column
        // 1.
        const int c = x / s - 4, r = y / s - 4;
        ASSERT_TRUE(c >= 0 && c < grid->width && r >= 0 && r < grid->width);
        ASSERT_EQ(grid->modules[static_cast<std::size_t>(r * grid->width + c)], 1);
        const long index = static_cast<long>(r) * grid->width + c;
        ASSERT_GT(index, previous);
        previous = index;
    }
    std::size_t dark = 0;
    for (auto m : grid->modules) dark += m;
    // The loop has shown that the groups are distinct dark modules, so equal counts mean none is
    // missing.
    EXPECT_EQ(count, dark);
}

TEST(QrCodeTest, ModuleSizeExamples) {
    QrGrid v1{21, std::vector<std::uint8_t>(21 * 21, 0)};
    EXPECT_NE(render_qr_svg(v1).find("width=\"261\""), std::string::npos);
    // 177 + 8 = 185 units, and (256 + 184) / 185 gives 2, hence 370.
    QrGrid v40{177, std::vector<std::uint8_t>(177 * 177, 0)};
    EXPECT_NE(render_qr_svg(v40).find("width=\"370\""), std::string::npos);
    // Two neighbouring dark modules stay two separate squares and are not merged into one wide
    // one.
    QrGrid pair{21, std::vector<std::uint8_t>(21 * 21, 0)};
    pair.modules[0] = pair.modules[1] = 1;
    EXPECT_NE(render_qr_svg(pair).find("d=\"M36 36h9v9H36V36M45 36h9v9H45V36\""), std::string::npos);
}

TEST(QrCodeTest, TooLongPayloadFails) {
    // 4000 bytes are more than the largest QR symbol can hold, so encoding must fail and the
    // renderer must pass that failure on.
    auto svg = render_qr_svg(std::string(4000, 'x'));
    ASSERT_FALSE(svg);
    EXPECT_EQ(svg.error().message(), "failed to build QR code");
    EXPECT_EQ(svg.error().causes().size(), 1u);
}

}  // namespace
}  // namespace loudnest

namespace loudnest {
namespace {

TEST(QrCodeTest, TerminalRenderingCarriesEveryModule) {
    auto grid = encode_qr(kPayload);
    ASSERT_TRUE(grid);
    const std::string text = render_qr_terminal(*grid);
    // Read the colours back: foreground 30 = dark upper module, background 40 = dark lower one.
    const std::regex cell("\x1b\\[(30|97);(40|107)m\u2580");
    const int size = grid->width + 8;
    std::vector<std::vector<int>> seen;
    std::size_t line_start = 0;
    for (std::size_t end; (end = text.find('\n', line_start)) != std::string::npos; line_start = end + 1) {
        const std::string line = text.substr(line_start, end - line_start);
        std::vector<int> top, bottom;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), cell); it != std::sregex_iterator(); ++it) {
            top.push_back((*it)[1] == "30");
            bottom.push_back((*it)[2] == "40");
        }
        ASSERT_EQ(static_cast<int>(top.size()), size);
        // One line of text yields two module rows, upper before lower.
        seen.push_back(top);
        seen.push_back(bottom);
    }
    // The height is odd, so the last line holds one row more than needed: 29 rows take 15 lines,
    // which give 30. The surplus row is not compared.
    ASSERT_GE(static_cast<int>(seen.size()), size);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const int gr = r - 4, gc = c - 4;
            const bool dark = gr >= 0 && gc >= 0 && gr < grid->width && gc < grid->width &&
                              grid->modules[static_cast<std::size_t>(gr * grid->width + gc)];
            ASSERT_EQ(seen[r][c], dark ? 1 : 0) << r << "," << c;
        }
    }
}

}  // namespace
}  // namespace loudnest
