/*
 * Builds the HTML status page by preparing its fragments first and then filling them into a
 * template. The snapshot's last error does double duty: it selects the capture hint and is shown,
 * escaped, to the user. The pairing visibility decides whether the QR code, the payload and the
 * listen section enter the output at all.
 */
#include "service/pages/status_page.hpp"

#include "core/number_text.hpp"
#include "service/pages/capture_hint.hpp"
#include "service/pages/status_page_template.hpp"

#include <array>
#include <cstdio>

namespace loudnest {
namespace {

// Takes the place of the error text when there is none, so it also goes through
// read_capture_status; rewording it could change the reading.
constexpr std::string_view kNoFramesYet = "오디오 캡처 프레임이 아직 없습니다.";
constexpr std::string_view kPairingHiddenLine =
    "    <p class=\"warn\">페어링 QR 코드는 이 컴퓨터의 화면에서만 볼 수 있습니다.</p>";

constexpr std::string_view kToneOn = "<p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>";
constexpr std::string_view kToneOff = "<p class=\"warn\">송신 테스트톤 꺼짐</p>";

std::string capture_paragraph(const AudioSourceStats& s, std::string_view message) {
    const std::string frames = std::to_string(s.frames);
    const std::string peak = fixed(s.peak_level, 3);
    const CaptureReading reading = read_capture_status(message);
    const std::string hint(capture_hint(reading.condition));
    // Tested before the running flag, because a capture can be running and still have delivered
    // nothing; that must show as a warning with a hint. From the first frame on, this branch no
    // longer applies.
    if (s.frames == 0 && reading.system_audio_missing) {
        return "<p class=\"warn\">시스템 오디오 미수신 · " + frames + " frames · " + format_size(s.bytes) + " · peak " +
               peak + "</p><p>" + hint + "</p>";
    }
    if (s.running) {
        return "<p class=\"ok\">캡처 실행 중 · " + frames + " frames · " + format_size(s.bytes) + " · peak " + peak +
               " · rms " + fixed(s.rms_level, 3) + "</p>";
    }
    return "<p class=\"warn\">캡처 중지됨 · " + frames + " frames · " + html_escape(message) + " · peak " + peak +
           "</p><p>" + hint + "</p>";
}

}  // namespace

// Replaces the characters that are special in HTML text and quoted attributes. Other bytes are
// copied unchanged, which keeps UTF-8 intact, since its multi-byte sequences contain no ASCII
// bytes. Apply it once per text: an already escaped &lt; would become &amp;lt;.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string render_status_page(const StatusPageInput& in) {
    // The view refers to the caller's snapshot or to a constant, so it stays valid while the page
    // is built.
    const std::string_view message = in.snapshot.last_error ? std::string_view(*in.snapshot.last_error) : kNoFramesYet;
    const bool shown = in.pairing == PairingVisibility::Shown;
    // The two lines that carry the pairing secret are whole lines, so a page for another
    // machine holds nothing of them.
    const std::string qr_line =
        shown ? "    <div class=\"qr\">" + std::string(in.qr_svg) + "</div>" : std::string(kPairingHiddenLine);
    // When hidden, this line keeps only its indentation, as the notice in place of the QR code
    // already explains the gap.
    const std::string code_line = shown ? "    <code>" + std::string(in.payload) + "</code>" : "    ";
    const std::string error = in.snapshot.last_error ? "<code>" + html_escape(*in.snapshot.last_error) + "</code>" : "";
    // Both conditions are needed: without a listen QR code the whole section is dropped, even on a
    // page that shows the pairing code.
    const std::string listen =
        shown && !in.listen_qr_svg.empty()
            ? fill_template(status_listen_template(),
                            {{"listen_qr", in.listen_qr_svg}, {"listen_url", html_escape(in.listen_url)}})
            : std::string();
    // The tone's action and label offer the opposite of the current state: while the tone is on,
    // the page points to /test-tone/off.
    return fill_template(status_page_template(),
                         {
                             {"pairing_qr_line", qr_line},
                             {"capture", capture_paragraph(in.snapshot, message)},
                             {"tone", in.test_tone_on ? kToneOn : kToneOff},
                             {"tone_action", in.test_tone_on ? "/test-tone/off" : "/test-tone/on"},
                             {"tone_label", in.test_tone_on ? "송신 테스트톤 끄기" : "송신 테스트톤 켜기"},
                             {"pairing_code_line", code_line},
                             {"error", error},
                             {"listen", listen},
                         });
}

}  // namespace loudnest
