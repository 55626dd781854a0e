/*
 * Renders the status page from hand-made statistics and checks the resulting HTML line by line.
 * Most checks address a line by its index, which works because an empty slot keeps its line and
 * the page stays at 32 lines; only the listener block adds more. The capture paragraph, its hint
 * and the error block all come from the same `AudioSourceStats`, so tests set a few fields and
 * look at each place they reach. Others cover escaping, size text, and which viewers may see the
 * pairing data.
 */
#include "service/pages/status_page.hpp"

#include "core/number_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace loudnest {
namespace {

// The page's lines, split at line feeds.
std::vector<std::string> lines_of(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = page.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(page.substr(at, end - at));
    // The rest after the last line feed is added even when empty, so a page ending in a line feed
    // would give one more, empty, line.
    lines.push_back(page.substr(at));
    return lines;
}

// Shown when no hint rule matches the capture message, including when there is no message.
const std::string kDefaultHint = "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";

TEST(StatusPageTest, FreshStartFillsEverySlotOfTheThirtyTwoLines) {
    const AudioSourceStats fresh;
    const std::string page =
        render_status_page({"<svg a='1'/>", "loudnest://connect?a=1&token=T", fresh, false, PairingVisibility::Shown});
    const auto lines = lines_of(page);
    // An assertion rather than an expectation, because the indexing below would run past the end
    // of a shorter page.
    ASSERT_EQ(lines.size(), 32u) << page;
    EXPECT_EQ(lines.front(), "<!doctype html>");
    EXPECT_EQ(lines.back(), "</html>") << "no line feed after the last line";
    EXPECT_EQ(page.find("{{"), std::string::npos) << page;
    EXPECT_EQ(lines[23], "    <div class=\"qr\"><svg a='1'/></div>") << "the SVG goes in as it is";
    // The record has no error, so the paragraph falls back to its own "no frames yet" message, and
    // the hint to the default one.
    EXPECT_EQ(lines[24],
              "    <p class=\"warn\">캡처 중지됨 · 0 frames · 오디오 캡처 프레임이 아직 없습니다. · peak 0.000</p><p>" +
                  kDefaultHint + "</p>");
    EXPECT_EQ(lines[27], "    <code>loudnest://connect?a=1&token=T</code>") << "the payload goes in as it is";
    EXPECT_EQ(lines[28], "    ") << "no error: the line keeps only its indent";
}

TEST(StatusPageTest, ToneParagraphAndButtonFollowTheFlag) {
    const struct {
        bool on;
        const char* paragraph;
        const char* form;
    } cases[] = {
        {false, "    <p class=\"warn\">송신 테스트톤 꺼짐</p>",
         "    <form method=\"post\" action=\"/test-tone/on\"><button type=\"submit\">송신 테스트톤 켜기</button></form>"},
        {true, "    <p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>",
         "    <form method=\"post\" action=\"/test-tone/off\"><button type=\"submit\">송신 테스트톤 끄기</button></form>"},
    };
    // The button offers the opposite of the current state: when the tone is off, the form posts to
    // the `on` path, and the other way round.
    for (const auto& c : cases) {
        const AudioSourceStats fresh;
        const auto lines = lines_of(render_status_page({"", "", fresh, c.on, PairingVisibility::Shown}));
        ASSERT_EQ(lines.size(), 32u);
        EXPECT_EQ(lines[25], c.paragraph) << c.on;
        EXPECT_EQ(lines[26], c.form) << c.on;
    }
}

TEST(StatusPageTest, RunningCaptureShowsNoHintAndTheErrorBlockIsEscaped) {
    AudioSourceStats s;
    s.running = true;
    s.frames = 50;
    // 50 chunks of 7680 bytes; 384000 / 1024 gives the 375.0 KB below. The levels are rounded to
    // three decimals, so 0.11999 shows as 0.120.
    s.bytes = 384000;
    s.peak_level = 0.11999f;
    s.rms_level = 0.0848f;
    s.last_error = "ok: a<b & \"c\" 'd'>";
    const auto lines = lines_of(render_status_page({"<svg/>", "P", s, true, PairingVisibility::Shown}));
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[24], "    <p class=\"ok\">캡처 실행 중 · 50 frames · 375.0 KB · peak 0.120 · rms 0.085</p>");
    // A running capture has no message in its paragraph, but the last error still appears in its
    // own block, with the five special characters escaped.
    EXPECT_EQ(lines[28], "    <code>ok: a&lt;b &amp; &quot;c&quot; &#39;d&#39;&gt;</code>");
}

TEST(StatusPageTest, StoppedParagraphEscapesTheMessage) {
    AudioSourceStats s;
    s.frames = 3;
    s.peak_level = 0.5f;
    s.last_error = "stdin stopped: <&>";
    const std::string page = render_status_page({"", "", s, false, PairingVisibility::Shown});
    EXPECT_NE(
        page.find(
            "    <p class=\"warn\">캡처 중지됨 · 3 frames · stdin stopped: &lt;&amp;&gt; · peak 0.500</p><p>이전 PC"),
        std::string::npos)
        << page;
    // The same message is written a second time in the error block, so the escaping is checked in
    // both places. The line feeds around it show that the block has a line to itself.
    EXPECT_NE(page.find("\n    <code>stdin stopped: &lt;&amp;&gt;</code>\n"), std::string::npos);
}

TEST(StatusPageTest, CaptureParagraphForms) {
    struct Case {
        const char* name;
        bool running;
        std::uint64_t frames;
        std::string message;
        std::string paragraph_start;
    };
    const std::string no_buffers = "ok: screenFrames=3 audioBuffers=0 audioBytes=0 format=none";
    // A message reporting zero audio buffers selects the "no system audio" form only while no
    // frame has arrived, whether or not the capture runs. With 7 frames the same message gives the
    // running form.
    const Case cases[] = {
        {"no system audio yet", true, 0, no_buffers,
         "<p class=\"warn\">시스템 오디오 미수신 · 0 frames · 0 B · peak 0.000</p><p>화면 캡처 권한은"},
        {"no system audio while stopped", false, 0, no_buffers, "<p class=\"warn\">시스템 오디오 미수신 · 0 frames"},
        {"frames arrived: running form wins", true, 7, no_buffers,
         "<p class=\"ok\">캡처 실행 중 · 7 frames · 0 B · peak 0.000 · rms 0.000</p>\n"},
        {"stopped", false, 7, "capture stdout stopped: early eof",
         "<p class=\"warn\">캡처 중지됨 · 7 frames · capture stdout stopped: early eof · peak 0.000</p><p>이전 PC"},
    };
    for (const auto& c : cases) {
        AudioSourceStats s;
        s.running = c.running;
        s.frames = c.frames;
        s.last_error = c.message;
        const std::string page = render_status_page({"", "", s, false, PairingVisibility::Shown});
        // The leading line feed and indent anchor the match to the start of a line, so text
        // further inside a paragraph cannot satisfy it.
        EXPECT_NE(page.find("\n    " + c.paragraph_start), std::string::npos) << c.name << "\n" << page;
    }
}

// The hint the stopped paragraph shows for a capture message.
std::string hint_on_page(const std::string& message) {
    AudioSourceStats s;
    s.last_error = message;
    const std::string page = render_status_page({"", "", s, false, PairingVisibility::Shown});
    // The "no system audio" paragraph ends in the same text when nothing was recorded, so this
    // finds the hint after either form.
    const std::string paragraph_end = " · peak 0.000</p><p>";
    const std::size_t start = page.find(paragraph_end);
    // A recognisable result makes the comparison fail with a readable text; going on with `npos`
    // would wrap the offset round.
    if (start == std::string::npos) return "<no stopped paragraph>";
    const std::size_t from = start + paragraph_end.size();
    return page.substr(from, page.find("</p>\n", from) - from);
}

TEST(StatusPageTest, HintsByFirstMatchingRule) {
    const std::string permission = "macOS 설정에서 화면 및 시스템 오디오 녹음 권한을 허용한 뒤 앱을 다시 실행하세요.";
    const std::string buffers =
        "화면 캡처 권한은 통과했지만 macOS가 시스템 오디오 버퍼를 제공하지 않고 있습니다. macOS 13에서는 BlackHole 같은 "
        "가상 오디오 출력 장치 또는 macOS 14.2 이상의 Core Audio Tap 방식이 필요합니다.";
    const std::string virtual_input =
        "macOS 13에서는 BlackHole 2ch 같은 가상 오디오 입력 장치가 필요합니다. 사운드 입력은 BlackHole 2ch로 두고, "
        "사운드 출력은 실제 스피커로 유지한 뒤 PC Loudnest Sender를 다시 실행하세요.";
    const std::string stale = "이전 PC Loudnest Sender가 남아 있을 수 있습니다. 앱을 완전히 종료한 뒤 다시 실행하세요.";
    const std::string no_server =
        "응답하는 사운드 서버가 없습니다. PulseAudio 또는 PipeWire를 시작하거나 데스크톱 세션에 로그인한 뒤 앱을 다시 "
        "실행하세요.";
    const std::string server_gone =
        "사운드 서버가 중단된 뒤 다시 시작되지 않았습니다. 사운드 서버가 실행 중인지 확인한 뒤 앱을 다시 실행하세요.";
    const std::string no_monitor =
        "녹음할 오디오 출력 장치가 없습니다. 사운드 설정에서 출력 장치를 선택하거나 연결한 뒤 앱을 다시 실행하세요.";
    const std::string monitor_input =
        "녹음할 루프백 입력이 없습니다. 자동 입력을 사용하면 스피커 출력의 모니터를 녹음합니다. 장치 입력을 쓰려면 "
        "사운드 설정에서 입력을 출력 장치의 모니터로 선택하거나 LOUDNEST_ALLOW_ANY_INPUT=1을 설정한 뒤 앱을 다시 "
        "실행하세요.";
    const std::string exited = "capture stdout stopped: early eof; capture process exited: exit status: 1";
    // Some messages match several rules, which fixes the order: "TCC denied; early eof" also
    // carries a stale-process sign, but the permission hint wins. The buffer hint needs
    // `screenFrames` as well as `audioBuffers=0`, and the latter matches as a prefix, so 07 counts
    // too. Matching is case-sensitive, as "tcc lower case" shows.
    const std::pair<std::string, std::string> cases[] = {
        {"TCC denied; early eof", permission},
        {"shareable content unavailable", permission},
        {"screenFrames=1 audioBuffers=0", buffers},
        {"screenFrames=1 audioBuffers=07", buffers},
        {"audioBuffers=0 only", kDefaultHint},
        {"no virtual system-audio device found", virtual_input},
        {"Current input: Microphone", virtual_input},
        {"stdin stopped: broken pipe", stale},
        {"capture stdout stopped: early eof", stale},
        {"tcc lower case", kDefaultHint},
        {"", kDefaultHint},
        // The helper's reason, kept in the exit text, wins over the end of its output.
        {exited + " (loudnest-macos-capture: no sound server answered: Connection refused)", no_server},
        {"macOS capture failed: no sound server answered: Connection refused", no_server},
        {exited + " (loudnest-macos-capture: the sound server went away and did not come back)", server_gone},
        {exited + " (loudnest-macos-capture: no monitor to record: no default sink)", no_monitor},
        {"capture failed: no loopback input to record: the input is Mic, not a monitor", monitor_input},
        {exited, stale},
        {"No Sound Server Answered", kDefaultHint},
    };
    for (const auto& [message, hint] : cases) EXPECT_EQ(hint_on_page(message), hint) << message;
}

TEST(StatusPageTest, SizeText) {
    // The unit is chosen before rounding: 1048575 is below one MB, so it stays in KB and rounds up
    // to 1024.0. MB is the largest unit in these cases: an hour of 50 chunks a second is
    // 1382400000 bytes, or 1318.4 MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {7680ull * 50 * 3600, "1318.4 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(StatusPageTest, HtmlEscapeOrder) {
    // The ampersand has to be replaced first. Done later, it would also hit the entities just
    // written and turn `<` into `&amp;lt;`.
    EXPECT_EQ(html_escape("&lt; <a href=\"x\">'"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;");
}

TEST(StatusPageTest, RemoteClientsNeverSeeThePairingSecret) {
    AudioSourceStats s;
    // Slots written into a message stay text: nothing brings the hidden lines back.
    s.last_error = "{{pairing_qr_line}} {{pairing_code_line}} {{listen}}";
    // The secret is passed in all four places that can carry it, so the page has to drop it by
    // visibility alone, not because the caller left it out.
    const std::string page =
        render_status_page({"<svg>SECRET</svg>", "loudnest://connect?token=SECRET", s, false, PairingVisibility::Hidden,
                            "http://h/listen#token=SECRET", "<svg>SECRET</svg>"});
    EXPECT_EQ(page.find("SECRET"), std::string::npos) << page;
    const auto lines = lines_of(page);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[23], "    <p class=\"warn\">페어링 QR 코드는 이 컴퓨터의 화면에서만 볼 수 있습니다.</p>");
    // The payload line keeps its indent when hidden, as does the listener slot's line, so later
    // line numbers do not move.
    EXPECT_EQ(lines[27], "    ");
    EXPECT_EQ(lines[28], "    <code>{{pairing_qr_line}} {{pairing_code_line}} {{listen}}</code>");
}

TEST(StatusPageTest, TheComputerItselfAlsoGetsTheListenerCode) {
    const AudioSourceStats fresh;
    const auto lines = lines_of(render_status_page(
        {"<svg/>", "P", fresh, false, PairingVisibility::Shown, "http://h:1/listen#token=a&b", "<svg>L</svg>"}));
    // The listener block adds four lines, 29 to 32, between the error line and the closing of
    // `main`. Its link is escaped (`&` becomes `&amp;`), unlike the pairing payload, which goes in
    // unchanged.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[28], "    ") << "after the error block";
    EXPECT_EQ(lines[29], "    <h2>브라우저로 듣기</h2>");
    EXPECT_EQ(lines[31], "    <div class=\"qr\"><svg>L</svg></div>");
    EXPECT_EQ(lines[32], "    <code>http://h:1/listen#token=a&amp;b</code>");
    EXPECT_EQ(lines[33], "  </main>");
}

}  // namespace
}  // namespace loudnest
