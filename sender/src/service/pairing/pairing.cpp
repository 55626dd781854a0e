/*
 * Supplies the parts a pairing is made of: a random token, the address to reach this computer at,
 * and the two links that carry them. The functions share no state and can be called in any order,
 * but both links should get the same host, port and token to lead to the same place.
 */
#include "service/pairing/pairing.hpp"

#include "core/stream_format.hpp"
#include "core/text.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace loudnest {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// 248 = 4 * 62: bytes at or above it would favour the first letters.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kAlphabet.size();

}  // namespace

// Draws random bytes in blocks and maps the usable ones to letters and digits until the token is
// full. Bytes from 248 up are dropped, about 2 in 64, so one block is nearly always enough.
Result<std::string> generate_token() {
    std::string token;
    token.reserve(TOKEN_LENGTH);
    std::array<unsigned char, 64> bytes{};
    while (token.size() < TOKEN_LENGTH) {
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            // A signal interrupted the call before it gave any bytes, so it is simply tried again.
            if (errno == EINTR) continue;
            return Error("failed to generate access token", os_error_text(errno));
        }
        for (ssize_t i = 0; i < got && token.size() < TOKEN_LENGTH; ++i) {
            // Byte 100 gives 100 % 62 = 38, the letter m. Byte 250 would give 2 and make C
            // likelier than most letters, so it is skipped.
            if (bytes[i] < kUnbiasedLimit) token.push_back(kAlphabet[bytes[i] % kAlphabet.size()]);
        }
    }
    return token;
}

std::string pick_lan_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::string chosen = "127.0.0.1";
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        if (entry->ifa_name == nullptr || !is_valid_utf8(entry->ifa_name)) break;
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) chosen = text;
        // The first candidate settles the search, so the system's interface order decides between
        // several networks.
        break;
    }
    // The list is freed once, after the loop; `chosen` holds its own copy of the text.
    freeifaddrs(list);
    return chosen;
}

std::string format_payload(const std::string& host, std::uint16_t port, const std::string& token) {
    return "loudnest://connect?host=" + host + "&port=" + std::to_string(port) + "&token=" + token +
           "&codec=" + std::string(CODEC) + "&sampleRate=" + std::to_string(SAMPLE_RATE) +
           "&channels=" + std::to_string(CHANNELS);
}

std::string format_listen_url(const std::string& host, std::uint16_t port, const std::string& token) {
    return "http://" + host + ":" + std::to_string(port) + "/listen#token=" + token;
}

}  // namespace loudnest
