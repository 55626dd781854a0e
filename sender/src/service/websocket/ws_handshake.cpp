/*
 * Decides whether an HTTP request may become a WebSocket connection and reads what its query asks
 * for. These are separate checks without shared state: the query parser yields a token or a reason
 * for refusal, the upgrade checks look at headers and version, and the comparison tells whether
 * two tokens match. Refusals are returned as text or as a flag, so answering the client is left to
 * the caller.
 */
#include "service/websocket/ws_handshake.hpp"

#include "core/text.hpp"
#include "service/http/http_version.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace http = boost::beast::http;

namespace loudnest {
namespace {

// Gives -1 for a character that is no hex digit, which form_decode uses to spot a stray '%'.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding; a stray '%' stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a '+'. Decoded bytes are not looked at again, so this
            // one does not turn into a space.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// On return either `token` or `rejection` is set, not both: the early refusals reset the token
// first.
WsQuery parse_ws_query(std::string_view target) {
    WsQuery query;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        query.rejection = "missing query parameter: token";
        return query;
    }
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        // Skips the gaps that "&&" or a leading '&' leaves.
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string name = form_decode(pair.substr(0, eq));
        // Splits at the first '=' and decodes afterwards, so an encoded '=' or '&' stays part of
        // its name or value.
        const std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
        // Checked after decoding, as percent escapes can produce bytes that are not UTF-8.
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) {
            query.token.reset();
            query.rejection = "malformed query string";
            return query;
        }
        // If "timing" or "codec" is repeated, the last one counts; a repeated token is refused
        // instead.
        if (name == "timing") query.timing = value == "1";
        if (name == "codec") query.codec = parse_listen_codec(value).value_or(ListenCodec::Pcm);
        if (name != "token") continue;
        if (query.token) {
            query.token.reset();
            query.rejection = "duplicate query parameter: token";
            return query;
        }
        query.token = value;
    }
    if (!query.token) query.rejection = "missing query parameter: token";
    return query;
}

// Reports the first check that fails. A missing header reads as empty text and so fails the same
// comparison as a wrong one.
std::string upgrade_rejection(const http::request<http::string_body>& request) {
    bool connection_upgrade = false;
    // The header may list several options, as in "keep-alive, Upgrade", so its tokens are compared
    // one by one, in any letter case.
    for (const auto& token : http::token_list(request[http::field::connection])) {
        if (boost::beast::iequals(token, "upgrade")) connection_upgrade = true;
    }
    if (!connection_upgrade) return "not a WebSocket upgrade: Connection header lacks 'upgrade'";
    if (!boost::beast::iequals(request[http::field::upgrade], "websocket"))
        return "not a WebSocket upgrade: Upgrade header is not 'websocket'";
    if (request[http::field::sec_websocket_version] != "13")
        return "not a WebSocket upgrade: Sec-WebSocket-Version is not 13";
    if (request.find(http::field::sec_websocket_key) == request.end())
        return "not a WebSocket upgrade: Sec-WebSocket-Key is missing";
    return {};
}

bool cannot_upgrade(const http::request<http::string_body>& request) {
    // Only HTTP/1.1 upgrades, it needs a Host, and a key longer than a base64 16-byte nonce
    // is refused by the WebSocket layer: say so here rather than after the token passed.
    constexpr std::size_t kKeyCharacters = 24;
    // A missing key has length 0 and passes here, which is why upgrade_rejection() has to be asked
    // first.
    return request.version() != HTTP_1_1 || request.find(http::field::host) == request.end() ||
           request[http::field::sec_websocket_key].size() > kKeyCharacters;
}

bool tokens_equal(std::string_view expected, std::string_view given) {
    // Length is not secret (every token has 24 characters); the bytes are.
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    const std::size_t n = std::min(expected.size(), given.size());
    // Gathers differences without leaving early: once a bit of `diff` is set it stays set, and
    // equal bytes add nothing. The shorter length bounds the loop.
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

}  // namespace loudnest
