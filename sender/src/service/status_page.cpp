/*
 * Builds the sender's status page as one HTML string from a StatusPageInput. render_status_page
 * fills a fixed skeleton from top to bottom, takes the capture line from capture_paragraph and
 * passes error text through html_escape. Pairing visibility decides whether the QR codes and the
 * pairing payload appear at all; the capture state and the test-tone form are shown either way.
 */
#include "service/status_page.hpp"

#include "core/number_text.hpp"
#include "service/capture_hint.hpp"

#include <array>
#include <cstdio>

namespace loudnest {
namespace {

constexpr std::string_view kNoFramesYet = "오디오 캡처 프레임이 아직 없습니다.";
constexpr std::string_view kPairingHiddenLine =
    "    <p class=\"warn\">페어링 QR 코드는 이 컴퓨터의 화면에서만 볼 수 있습니다.</p>";

// The page embeds exactly this text between its style tags, and status_page_style hands out the
// same bytes. A style hash in a Content-Security-Policy covers every byte, including the leading
// newline and the trailing spaces, so the two must not drift apart.
constexpr std::string_view kStyle =
    "\n"
    "    body { margin:0; min-height:100vh; display:grid; place-items:center; background:#101418; color:#f5f7fa; "
    "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif; }\n"
    "    main { width:min(520px,calc(100vw - 40px)); text-align:center; }\n"
    "    .qr { display:inline-block; padding:18px; background:white; border-radius:8px; }\n"
    "    code { display:block; margin-top:18px; padding:12px; overflow-wrap:anywhere; background:#1c242c; "
    "border-radius:8px; text-align:left; color:#d6e4ff; }\n"
    "    h1 { font-size:28px; margin:0 0 8px; }\n"
    "    p { color:#aab6c3; margin:0 0 22px; }\n"
    "    .ok { color:#85e89d; margin-top:18px; }\n"
    "    .warn { color:#ffcc66; margin-top:18px; }\n"
    "    button { border:0; border-radius:8px; padding:12px 16px; margin-top:12px; background:#3b82f6; "
    "color:white; font:inherit; font-weight:700; cursor:pointer; }\n"
    "    button:active { transform:translateY(1px); }\n"
    "  ";

// Picks one of three paragraphs, and the order of the tests matters. The message is read for its
// condition in every case but printed only in the last paragraph, where it is escaped.
std::string capture_paragraph(const AudioSourceStats& s, std::string_view message) {
    const std::string frames = std::to_string(s.frames);
    const std::string peak = fixed(s.peak_level, 3);
    const CaptureReading reading = read_capture_status(message);
    const std::string hint(capture_hint(reading.condition));
    // Comes before the running test: a capture that runs but has delivered 0 frames, with system
    // audio reported missing, gets the warning and its hint rather than the green line. From the
    // first frame on, the running line wins.
    if (s.frames == 0 && reading.system_audio_missing) {
        return "<p class=\"warn\">시스템 오디오 미수신 · " + frames + " frames · " + format_size(s.bytes) +
               " · peak " + peak + "</p><p>" + hint + "</p>";
    }
    if (s.running) {
        return "<p class=\"ok\">캡처 실행 중 · " + frames + " frames · " + format_size(s.bytes) + " · peak " +
               peak + " · rms " + fixed(s.rms_level, 3) + "</p>";
    }
    return "<p class=\"warn\">캡처 중지됨 · " + frames + " frames · " + html_escape(message) + " · peak " + peak +
           "</p><p>" + hint + "</p>";
}

}  // namespace

std::string_view status_page_style() { return kStyle; }

// Each input character is looked at once, so the ampersands written here are not escaped again;
// text that is already escaped would be escaped twice. Bytes of multi-byte UTF-8 characters match
// no case and pass through unchanged. Quotes are covered too, which makes the result fit for
// quoted attributes.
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
    // A view into the input's own string, so nothing is copied. Without an error the placeholder
    // stands in, for the capture paragraph only.
    const std::string_view message = in.snapshot.last_error ? std::string_view(*in.snapshot.last_error) : kNoFramesYet;
    const bool shown = in.pairing == PairingVisibility::Shown;
    std::string page;
    page.reserve(4096 + in.qr_svg.size());
    page +=
        "<!doctype html>\n"
        "<html lang=\"ko\">\n"
        "<head>\n"
        "  <meta charset=\"utf-8\">\n"
        "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
        "  <title>PC Loudnest Sender</title>\n"
        "  <style>";
    page += kStyle;
    page +=
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "  <main>\n"
        "    <h1>PC Loudnest Sender</h1>\n"
        "    <p>iPhone 앱에서 QR 코드를 스캔하면 연결됩니다.</p>\n";
    if (shown) {
        page += "    <div class=\"qr\">";
        // Goes in as markup, unescaped, so the caller must supply finished SVG.
        page += in.qr_svg;
        page += "</div>\n";
    } else {
        page += kPairingHiddenLine;
        page += '\n';
    }
    page += "    " + capture_paragraph(in.snapshot, message) + "\n";
    // The form offers the opposite of the current state, and uses POST because it changes that
    // state.
    if (in.test_tone_on) {
        page += "    <p class=\"ok\">송신 테스트톤 켜짐 · iPhone에서 440Hz 톤이 들려야 합니다.</p>\n";
        page += "    <form method=\"post\" action=\"/test-tone/off\"><button type=\"submit\">송신 테스트톤 끄기</button></form>\n";
    } else {
        page += "    <p class=\"warn\">송신 테스트톤 꺼짐</p>\n";
        page += "    <form method=\"post\" action=\"/test-tone/on\"><button type=\"submit\">송신 테스트톤 켜기</button></form>\n";
    }
    if (shown) {
        page += "    <code>";
        page += in.payload;
        page += "</code>\n";
    } else {
        page += "    \n";
    }
    page += "    ";
    // Shown whatever the capture state, since the running paragraph leaves the error out.
    if (in.snapshot.last_error) page += "<code>" + html_escape(*in.snapshot.last_error) + "</code>";
    page += '\n';
    // Needs both conditions: an empty SVG drops the whole section, and hidden pairing hides the
    // listening address as well.
    if (shown && !in.listen_qr_svg.empty()) {
        page += "    <h2>브라우저로 듣기</h2>\n";
        page += "    <p>앱이 없는 휴대폰은 카메라로 이 QR 코드를 스캔해 브라우저에서 들을 수 있습니다.</p>\n";
        page += "    <div class=\"qr\">";
        page += in.listen_qr_svg;
        page += "</div>\n";
        page += "    <code>" + html_escape(in.listen_url) + "</code>\n";
    }
    page +=
        "  </main>\n"
        "</body>\n"
        "</html>";
    return page;
}

}  // namespace loudnest
