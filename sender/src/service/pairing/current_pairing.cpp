/*
 * Makes pairings and swaps the one in force. A token is drawn first, then both links and their QR
 * codes are built from it, and a failure at any step gives an error and no pairing. A renewal
 * builds the new pairing aside and installs it with a single pointer change.
 */
#include "service/pairing/current_pairing.hpp"

#include "service/pairing/pairing.hpp"
#include "service/pairing/qr_code.hpp"

namespace loudnest {

Result<Pairing> make_pairing(std::uint64_t generation, const std::string& host, std::uint16_t port) {
    auto token = generate_token();
    if (!token) return token.error();
    std::string payload = format_payload(host, port, *token);
    auto qr_svg = render_qr_svg(payload);
    if (!qr_svg) return qr_svg.error();
    std::string listen_url = format_listen_url(host, port, *token);
    auto listen_qr_svg = render_qr_svg(listen_url);
    if (!listen_qr_svg) return listen_qr_svg.error();
    // The token is moved out last because both links were built from it above.
    return Pairing{
        .generation = generation,
        .token = std::move(*token),
        .payload = std::move(payload),
        .qr_svg = std::move(*qr_svg),
        .listen_url = std::move(listen_url),
        .listen_qr_svg = std::move(*listen_qr_svg),
    };
}

CurrentPairing::CurrentPairing(Pairing first, std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port), current_(std::make_shared<const Pairing>(std::move(first))) {}

std::shared_ptr<const Pairing> CurrentPairing::get() const {
    std::lock_guard lock(mutex_);
    return current_;
}

Result<std::shared_ptr<const Pairing>> CurrentPairing::renew() {
    // Held for the whole renewal: two renewals that both started from generation 3 would otherwise
    // both make a 4.
    std::lock_guard renewing(renewing_);
    auto next = make_pairing(get()->generation + 1, host_, port_);
    // A failure returns before the swap, so the old pairing stays in force.
    if (!next) return std::move(next).error().context("failed to make a new pairing code");
    auto installed = std::make_shared<const Pairing>(std::move(*next));
    // Taken after the slow work, so readers in get() wait just for the pointer change.
    std::lock_guard lock(mutex_);
    current_ = installed;
    return installed;
}

}  // namespace loudnest
