#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace loudnest {

// Everything derived from one access token. Never changed once made: a new pairing
// code is a new Pairing.
struct Pairing {
    std::uint64_t generation = 0;  // 0 for the first, one more for each new code
    std::string token;
    std::string payload;
    std::string qr_svg;
    std::string listen_url;  // the browser listener's link, token included
    std::string listen_qr_svg;
};

// A fresh token for `host`:`port` and the texts and images made from it.
Result<Pairing> make_pairing(std::uint64_t generation, const std::string& host, std::uint16_t port);

// The pairing in force. Readers take a shared_ptr copy under a short lock and keep using
// it for as long as they need; a replaced Pairing lives on until its last reader drops it.
class CurrentPairing {
public:
    CurrentPairing(Pairing first, std::string host, std::uint16_t port);

    std::shared_ptr<const Pairing> get() const;

    // Makes and installs the next pairing; renewals run one at a time.
    Result<std::shared_ptr<const Pairing>> renew();

private:
    const std::string host_;
    const std::uint16_t port_;
    std::mutex renewing_;  // taken before mutex_, only by renew()
    mutable std::mutex mutex_;
    std::shared_ptr<const Pairing> current_;
};

}  // namespace loudnest
