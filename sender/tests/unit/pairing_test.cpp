/*
 * Checks the parts that make up a pairing link: random tokens, the link text and the chosen LAN
 * address. Tokens are tested for length, character set, repeats and even distribution; the address
 * depends on the machine, so only its form is tested.
 */
#include "service/pairing/pairing.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace loudnest {
namespace {

TEST(PairingTest, TokensAreFreshAndFromTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto token = generate_token();
        ASSERT_TRUE(token);
        ASSERT_EQ(token->size(), 24u);
        // The cast is needed because isalnum is undefined for negative char values.
        for (char c : *token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(PairingTest, EveryCharacterIsDrawnEvenly) {
    // 96,000 draws over 62 letters: about 1548 each (sd 39). Taking bytes modulo 62
    // without rejection would give the first eight letters about 1875.
    std::map<char, int> counts;
    for (int i = 0; i < 4000; ++i) {
        const std::string token = *generate_token();
        for (char c : token) counts[c]++;
    }
    EXPECT_EQ(counts.size(), 62u);
    for (const auto& [c, n] : counts) {
        // The limits are 1548 plus or minus 200, about five standard deviations, so chance
        // failures are very rare while a count near 1875 is still caught.
        EXPECT_GT(n, 1348) << c;
        EXPECT_LT(n, 1748) << c;
    }
}

TEST(PairingTest, PayloadText) {
    EXPECT_EQ(
        format_payload("192.168.1.20", 48100, "AbC123"),
        "loudnest://connect?host=192.168.1.20&port=48100&token=AbC123&codec=pcm_f32le&sampleRate=48000&channels=2");
    EXPECT_EQ(format_payload("127.0.0.1", 0, "t"),
              "loudnest://connect?host=127.0.0.1&port=0&token=t&codec=pcm_f32le&sampleRate=48000&channels=2");
}

TEST(PairingTest, LanAddressIsDottedDecimal) {
    const std::string address = pick_lan_address();
    int dots = 0;
    for (char c : address) {
        if (c == '.') ++dots;
        else EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << address;
    }
    // Digits and three dots are all that is required; the size of the numbers is not checked.
    EXPECT_EQ(dots, 3) << address;
}

}  // namespace
}  // namespace loudnest
