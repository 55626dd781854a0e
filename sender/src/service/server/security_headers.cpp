#include "service/server/security_headers.hpp"

#include "service/pages/status_page_template.hpp"

#include <boost/beast/http/field.hpp>

#include <string>

namespace http = boost::beast::http;

namespace loudnest {
namespace {

constexpr std::string_view kNothing = "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Only a plain host[:port] goes into the policy; anything else falls back to 'self'.
bool is_plain_host(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

std::string listener_policy(std::string_view host) {
    // Older WebKit does not let 'self' cover ws:, so the socket's origin is named too.
    // 'wasm-unsafe-eval' lets the page compile its own WebAssembly Opus decoder, no script.
    // WebKit logs an error for a directive it does not know, such as manifest-src: the
    // manifest comes under default-src instead, and object-src closes what that opens.
    std::string connect = "connect-src 'self'";
    if (is_plain_host(host)) connect += " ws://" + std::string(host);
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self'; object-src 'none'; " +
           connect + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace

void add_security_headers(HttpResponse& response, PageKind kind, std::string_view host) {
    switch (kind) {
        case PageKind::StatusPage:
            response.set("Content-Security-Policy",
                         "default-src 'none'; style-src " + std::string(status_page_style_hash()) +
                             "; img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
            break;
        case PageKind::Listener: response.set("Content-Security-Policy", listener_policy(host)); break;
        case PageKind::PairingImage:
        case PageKind::ListenerAsset:
        case PageKind::LocalReport:
        case PageKind::Other: response.set("Content-Security-Policy", kNothing); break;
    }
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    if (kind == PageKind::StatusPage || kind == PageKind::PairingImage || kind == PageKind::LocalReport) {
        response.set(http::field::cache_control, "no-store");
    } else if (kind == PageKind::Listener || kind == PageKind::ListenerAsset) {
        // A newer sender's page must never run with an older cached script.
        response.set(http::field::cache_control, "no-cache");
    }
}

}  // namespace loudnest
