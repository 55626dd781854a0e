/*
 * Pins down the sender window's text lines and the geometry of its painted QR code. The text tests
 * fill plain view structs and compare whole strings, so wording, rounding and separators are all
 * fixed. The painting tests follow the order the code needs: qr_paint_geometry turns the available
 * width and the module count into sizes, and qr_dark_squares then places one square per dark
 * module using those sizes.
 */
#include "gui/qr_painting.hpp"
#include "gui/sender_window_text.hpp"
#include "service/pairing/qr_code.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace loudnest {
namespace {

AudioSourceStats stats_with(std::uint64_t frames, std::uint64_t bytes, float peak, float rms) {
    AudioSourceStats s;
    s.frames = frames;
    s.bytes = bytes;
    s.peak_level = peak;
    s.rms_level = rms;
    return s;
}

TEST(SenderWindowTextTest, CountersLineReadsSizesAndLevels) {
    struct Case {
        AudioSourceStats stats;
        std::string line;
    };
    // The cases sit on the edges of the formatting. 1023 stays in bytes while 1024 becomes 1.0 KB,
    // and 1572864 is 1.5 * 1024 * 1024. Levels are rounded to three decimals, so 0.0005 reads
    // 0.001 and 0.9996 reads 1.000. A peak of 1.7 is printed as it is; only the bar's fraction is
    // clamped.
    const Case cases[] = {
        {stats_with(0, 0, 0.0f, 0.0f), "0 frames, 0 B, peak 0.000, rms 0.000"},
        {stats_with(1, 1023, 0.5f, 0.25f), "1 frames, 1023 B, peak 0.500, rms 0.250"},
        {stats_with(2, 1024, 0.1234f, 0.0005f), "2 frames, 1.0 KB, peak 0.123, rms 0.001"},
        {stats_with(204, 1572864, 1.7f, 0.9996f), "204 frames, 1.5 MB, peak 1.700, rms 1.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(counters_line(c.stats), c.line);
}

TEST(SenderWindowTextTest, FixedLines) {
    EXPECT_EQ(address_line("192.168.1.20", 48100), "PC address: 192.168.1.20:48100");
    EXPECT_EQ(address_line("192.168.1.20", 0), "PC address: 192.168.1.20:0");
    EXPECT_EQ(audio_format_line(), "Audio: pcm_f32le, 48000 Hz, 2 channels, 20 ms chunks");
    EXPECT_EQ(capture_state_line(true), "Capturing audio");
    EXPECT_EQ(capture_state_line(false), "Capture is not running");
    EXPECT_EQ(server_stopped_line("accept failed"), "Server stopped: accept failed");
}

TEST(SenderWindowTextTest, ReceiverLineAddsATimedListenersSync) {
    ReceiverView r;
    r.address = "192.168.1.20";
    r.user_agent = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile Safari/537.36";
    r.connected_for = std::chrono::seconds(125);
    r.backlog_ms = 40;
    r.codec = "pcm_f32le";
    r.bytes_per_second = 385000;
    // 125 s splits into 2 min 5 s, and 385000 / 1024 = 375.98 is shown as 376.0 KB/s. This
    // receiver is not timed, so nothing about sync follows the backlog.
    EXPECT_EQ(receiver_line(r), "192.168.1.20 · Android · Chrome · 2 min 5 s · pcm_f32le 376.0 KB/s · backlog 40 ms");
    r.codec = "opus";
    r.bytes_per_second = 20580;
    r.timed = true;
    EXPECT_EQ(receiver_line(r), "192.168.1.20 · Android · Chrome · 2 min 5 s · opus 20.1 KB/s · backlog 40 ms")
        << "no report yet";
    r.report = ListenerReport{0.44, 38, 0, true, std::nullopt};
    EXPECT_EQ(receiver_line(r),
              "192.168.1.20 · Android · Chrome · 2 min 5 s · opus 20.1 KB/s · backlog 40 ms · sync ±0.4 ms");
    // 12.25 is exact in binary and lies halfway between two results; the expected 12.2 is the tie
    // rounded to the even digit. The false flag is what adds "(late)".
    r.report = ListenerReport{12.25, 38, 3, false, std::nullopt};
    EXPECT_EQ(receiver_line(r),
              "192.168.1.20 · Android · Chrome · 2 min 5 s · opus 20.1 KB/s · backlog 40 ms · sync ±12.2 ms (late)");
    // The needed delay is rounded up, 187.2 to 188, since 187 would still be too short.
    r.report->needed_delay_ms = 187.2;
    EXPECT_EQ(
        receiver_line(r),
        "192.168.1.20 · Android · Chrome · 2 min 5 s · opus 20.1 KB/s · backlog 40 ms · sync ±12.2 ms (late: needs 188 ms)");
    // An end reason replaces the codec, rate, backlog and sync parts, even though the report is
    // still set.
    r.end_reason = "flood";
    EXPECT_EQ(receiver_line(r), "192.168.1.20 · Android · Chrome · 2 min 5 s · ended: flood");
}

TEST(SenderWindowTextTest, RoomDelayLineNamesTheListenerThatSetsIt) {
    ReceiversView room;
    ReceiverView app;
    app.id = 1;
    room.live.push_back(app);
    // The 2 is the id of the listener that sets the delay. No live receiver has that id yet, and
    // the only one present is not timed, so there is no line at all.
    room.room = RoomDelayView{180.4, true, 500, 2, {}};
    EXPECT_EQ(room_delay_line(room), std::nullopt) << "no timed listener";

    ReceiverView phone;
    phone.id = 2;
    phone.timed = true;
    phone.user_agent = "Mozilla/5.0 (Linux; Android 14; SM-S921B) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36";
    phone.report = ListenerReport{0.4, 160, 0, true, 170};
    room.live.push_back(phone);
    EXPECT_EQ(room_delay_line(room), "방 지연 180 ms · Android · Chrome (블루투스)");
    // With the output latency down to 20 ms the Bluetooth mark goes away, while the name stays.
    room.live.back().report->output_latency_ms = 20;
    // The line gives the number of ids in above_ceiling, here one, and not the ids themselves.
    room.room.above_ceiling = {3};
    EXPECT_EQ(room_delay_line(room), "방 지연 180 ms · Android · Chrome · 1대는 상한 500 ms 초과");
    // Without a setting listener no name is shown, although the timed phone is still in the live
    // list.
    room.room = RoomDelayView{60, true, 500, std::nullopt, {}};
    EXPECT_EQ(room_delay_line(room), "방 지연 60 ms");
    // The false flag marks the delay as fixed, which the line shows as "(고정)".
    room.room = RoomDelayView{150, false, 150, std::nullopt, {}};
    EXPECT_EQ(room_delay_line(room), "방 지연 150 ms (고정)");
}

TEST(SenderWindowTextTest, PeakBarIsClampedToItsRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {0.42f, 0.42f}, {1.0f, 1.0f}, {1.7f, 1.0f}, {inf, 1.0f}};
    // Values within 0 to 1 must come back unchanged, so exact float comparison is right here.
    for (const auto& [peak, fraction] : cases) EXPECT_EQ(peak_fraction(peak), fraction) << peak;
}

TEST(QrPaintingTest, SquareIsAtMost320PointsAndCentred) {
    struct Case {
        float available;
        float side;
        float leading;
    };
    // Up to 320 points the square takes the whole width. Beyond that the rest is split evenly:
    // (444 - 320) / 2 = 62 points of leading space.
    const Case cases[] = {
        {200.0f, 200.0f, 0.0f}, {319.5f, 319.5f, 0.0f}, {320.0f, 320.0f, 0.0f}, {444.0f, 320.0f, 62.0f}};
    for (const Case& c : cases) {
        // 45 modules plus a quiet zone of 4 on both sides make the 53 that the side is divided by
        // below.
        const QrPaintGeometry g = qr_paint_geometry(c.available, 45);
        EXPECT_FLOAT_EQ(g.side, c.side) << c.available;
        EXPECT_FLOAT_EQ(g.leading_space, c.leading) << c.available;
        // The quiet zone and the grid fill the square exactly; no module is rounded.
        EXPECT_FLOAT_EQ(g.module, c.side / 53.0f) << c.available;
        EXPECT_NEAR(g.origin, 0.0f, 1e-4f) << c.available;
        // The painted square is the module rounded up: 320 / 53 is about 6.04, so each square is 7
        // points wide while the spacing stays 6.04.
        EXPECT_EQ(g.square, std::ceil(g.module)) << c.available;
    }
}

TEST(QrPaintingTest, DarkModulesArePaintedInsideTheQuietZone) {
    // 21 x 21 grid, dark on the diagonal and in the last module.
    std::vector<std::uint8_t> grid(21 * 21, 0);
    for (int i = 0; i < 21; ++i) grid[i * 21 + i] = 1;
    // 290 / (21 + 8) gives modules of exactly 10 points, which keeps the expected coordinates
    // whole.
    const QrPaintGeometry g = qr_paint_geometry(290.0f, 21);
    ASSERT_FLOAT_EQ(g.module, 10.0f);
    ASSERT_EQ(g.square, 10.0f);

    const std::vector<QrSquare> squares = qr_dark_squares(g, grid, 21);
    // One square per dark module. The first starts after the quiet zone at 4 * 10 = 40, the last
    // at (4 + 20) * 10 = 240. The front and back checks rely on squares coming in grid order.
    ASSERT_EQ(squares.size(), 21u);
    EXPECT_FLOAT_EQ(squares.front().x, 40.0f);
    EXPECT_FLOAT_EQ(squares.front().y, 40.0f);
    EXPECT_FLOAT_EQ(squares.back().x, 240.0f);
    EXPECT_FLOAT_EQ(squares.back().y + g.square, 250.0f);  // four light modules remain below
}

TEST(QrPaintingTest, FractionalModulesOverlapSoNoSeamShows) {
    auto grid = encode_qr("loudnest://connect?host=192.168.1.20&port=48100&token=aBcDeFgHiJkLmNoPqRsTuVwX");
    ASSERT_TRUE(grid);
    const QrPaintGeometry g = qr_paint_geometry(320.0f, grid->width);
    // Guards the premise of the test: with a whole module size, rounding up would add nothing and
    // neighbouring squares would merely touch.
    ASSERT_NE(g.module, std::floor(g.module));
    const std::vector<QrSquare> squares = qr_dark_squares(g, grid->modules, grid->width);
    ASSERT_FALSE(squares.empty());
    // Neighbouring modules start one module apart; each square reaches past the next start.
    EXPECT_GT(squares.front().x + g.square, squares.front().x + g.module);
    // The bounds use the module and not the wider painted square, because that one may reach
    // slightly into the quiet zone. The 1e-3 absorbs float rounding.
    for (const QrSquare& s : squares) {
        EXPECT_GE(s.x, 4 * g.module - 1e-3f);
        EXPECT_LE(s.x + g.module, g.side - 4 * g.module + 1e-3f);
    }
}

TEST(QrPaintingTest, GridOfTheWrongLengthPaintsNothing) {
    const QrPaintGeometry g = qr_paint_geometry(320.0f, 21);
    // 440 entries for a 441-module grid, all dark: a loop that trusted the width would read past
    // the end.
    EXPECT_TRUE(qr_dark_squares(g, std::vector<std::uint8_t>(21 * 21 - 1, 1), 21).empty());
    EXPECT_TRUE(qr_dark_squares(qr_paint_geometry(320.0f, 0), {}, 0).empty());
}

}  // namespace
}  // namespace loudnest
