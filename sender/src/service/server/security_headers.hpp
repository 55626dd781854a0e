#pragma once

#include "service/server/router.hpp"

#include <string_view>

namespace loudnest {

// What a response is, as far as the browser's protections go.
enum class PageKind {
    StatusPage,  // "/": its one inline style, its own form; carries pairing data
    PairingImage,  // "/qr.svg": carries pairing data
    Listener,  // "/listen": its own script and style, and the same-origin socket
    ListenerAsset,  // the listener's scripts, style, manifest and icons
    LocalReport,  // "/receivers", "/metrics": who listens from where, for this computer only
    Other,
};

// Sets Content-Security-Policy, X-Content-Type-Options, Referrer-Policy and, where
// the answer may carry the token, Cache-Control. `host` is the request's Host header.
void add_security_headers(HttpResponse& response, PageKind kind, std::string_view host);

}  // namespace loudnest
