/*
 * Fetches the QR code the sender serves as SVG, renders it with rsvg-convert and reads it back
 * with zbarimg, so the check rests on a decoder independent of the sender. It then checks that the
 * start page embeds that SVG and the payload text.
 */
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace loudnest::test {
namespace {

// Reads until the command closes its output, then reaps it. The exit status is dropped, so a tool
// that fails shows up as an empty or wrong payload in the caller's comparison.
std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

TEST(QrSvgEndpointTest, RealDecoderReadsThePayloadFromTheServedSvg) {
    const std::uint16_t port = free_port();
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
    ASSERT_TRUE(sender.wait_ready());
    const HttpReply reply = http_request(port, "GET", "/qr.svg");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("content-type"), "image/svg+xml; charset=utf-8");

    const std::string base = ::testing::TempDir() + "loudnest-qr-" + std::to_string(port);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter opens it.
    std::ofstream(base + ".svg", std::ios::binary) << reply.body;
    run_command("rsvg-convert -o '" + base + ".png' '" + base + ".svg'");
    std::string decoded = run_command("zbarimg --raw -q '" + base + ".png'");
    while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
    EXPECT_EQ(decoded, sender.payload());

    // The page embeds the same SVG and shows the payload to the computer itself.
    const HttpReply page = http_request(port, "GET", "/");
    EXPECT_NE(page.body.find("<div class=\"qr\">" + reply.body + "</div>"), std::string::npos);
    EXPECT_NE(page.body.find("<code>" + sender.payload() + "</code>"), std::string::npos);
    std::remove((base + ".svg").c_str());
    std::remove((base + ".png").c_str());
}

}  // namespace
}  // namespace loudnest::test
