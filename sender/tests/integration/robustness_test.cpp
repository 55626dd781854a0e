/*
 * Starts a fresh sender process for each test and throws awkward HTTP at its port: wrong methods
 * and paths, broken or ambiguous requests, an oversized header, clients that stay silent or
 * vanish. Well-formed requests go through http_request, while bytes that must arrive exactly as
 * written go through raw_exchange, which returns the reply as text. SetUp must have seen the
 * sender ready before a test body runs. TearDown then asks for /health once more, so a test also
 * fails if its input left the service unable to answer.
 */
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace asio = boost::asio;

namespace loudnest::test {
namespace {

class RobustnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is picked before the process exists because the sender is told it on the
        // command line, and the tests use the same number to reach it.
        port_ = free_port();
        sender_ = std::make_unique<SenderProcess>(
            SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port_)}));
        // A failure here is fatal to SetUp, so GoogleTest skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(sender_->wait_ready());
    }

    void TearDown() override {
        // Whatever was thrown at it, the service still answers and the process lives.
        EXPECT_EQ(http_request(port_, "GET", "/health").status, 200);
        // The short wait is just a look at whether the process has ended; a sender that exits
        // later than this goes unnoticed here.
        EXPECT_FALSE(sender_->wait_exit(std::chrono::milliseconds(1)));
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<SenderProcess> sender_;
};

TEST_F(RobustnessTest, RoutesMethodsAndUnknownPaths) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // A trailing slash makes another path (404), a known path with the wrong method gives 405, and
    // a query string does not stop "/" from matching.
    const Case cases[] = {
        {"GET", "/nope", 404},       {"GET", "/health/", 404}, {"POST", "/health", 405}, {"GET", "/test-tone/on", 405},
        {"DELETE", "/", 405},        {"HEAD", "/health", 200}, {"HEAD", "/", 200},       {"GET", "/?x=1", 200},
        {"PUT", "/ws?token=x", 405},
    };
    for (const auto& c : cases) {
        const HttpReply reply = http_request(port_, c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << ' ' << c.target;
        // A 404 carries no body here, and a reply to HEAD must not have one whatever its headers
        // announce.
        if (c.status == 404 || std::string(c.method) == "HEAD") {
            EXPECT_EQ(reply.body, "") << c.target;
        }
    }
    const HttpReply head = http_request(port_, "HEAD", "/health");
    // HEAD has to describe the body that GET would return, so the length is nonzero although the
    // body checked above is empty.
    EXPECT_NE(head.headers.at("content-length"), "0");
    EXPECT_EQ(head.headers.at("content-type"), "application/json");
}

TEST_F(RobustnessTest, MalformedRequestsAreRefused) {
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const auto& request : cases) {
        const std::string reply = raw_exchange(port_, request, std::chrono::seconds(2));
        // Closing without a word is an accepted refusal, so an empty reply passes; once the sender
        // does answer, it has to be with a 4xx status.
        if (!reply.empty()) {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << reply;
        }
    }
}

// Framing a proxy could read one way and the sender another: refused whole, and nothing after it
// is taken for a request of its own (the /health behind each one would answer 200).
TEST_F(RobustnessTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
    const std::string smuggled = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // The first two fold a header onto a second line, with a space and with a tab. The others name
    // a transfer coding that is not chunked, do not end in chunked, or give chunked twice.
    const std::string cases[] = {
        "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n",
        "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n",
        "POST /test-tone/off HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 4\r\n\r\n",
        "POST /test-tone/off HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
        "POST /test-tone/off HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
        "POST /test-tone/off HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
    };
    for (const auto& request : cases) {
        const std::string reply = raw_exchange(port_, request + smuggled);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << request << "\n" << reply;
        // Looking for a 200 anywhere in the reply catches the trailing request being answered
        // after the 400, which the check on the start would miss.
        EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << request << "\n" << reply;
    }
    // A final chunked coding is still a body the sender reads and skips.
    const std::string chunked =
        "POST /test-tone/off HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n";
    // The body is one zero-length chunk, "0\r\n\r\n", so the next byte is the G of the second
    // request. The 303 answers the POST and the 200 shows that the sender found that boundary and
    // kept the connection open.
    const std::string reply = raw_exchange(port_, chunked + smuggled);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 303")) << reply;
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
}

TEST_F(RobustnessTest, HugeHeaderIsRefused) {
    // 1 << 20 is 1,048,576 bytes of header value.
    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    const std::string reply = raw_exchange(port_, request, std::chrono::seconds(5));
    // The sender may close while much of the header is still unread, and the resulting reset can
    // discard its answer, so no reply counts as a refusal too.
    EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 431")) << reply.substr(0, 80);
}

TEST_F(RobustnessTest, SilentClientsAndVanishingClients) {
    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port_);
    // Kept in a vector so that the sockets stay connected until the test ends, and so are still
    // open during the final request.
    std::vector<asio::ip::tcp::socket> silent;
    for (int i = 0; i < 20; ++i) {
        silent.emplace_back(io);
        silent.back().connect(endpoint);
    }
    // Ask for the page and reset the connection before reading the answer.
    for (int i = 0; i < 20; ++i) {
        asio::ip::tcp::socket socket(io);
        socket.connect(endpoint);
        asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
        // Lingering switched on with a time of zero makes close() send a reset instead of the
        // usual orderly shutdown.
        linger option{1, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
        socket.close();
    }
    // Twenty idle connections are still open at this point, so a sender that waited for one client
    // to finish before serving the next would fail here.
    EXPECT_EQ(http_request(port_, "GET", "/").status, 200);
}

TEST_F(RobustnessTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    // HTTP/1.1 connections persist by default, so the first request needs no header for it; the
    // second asks for the close that ends the exchange.
    const std::string two =
        "GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string reply = raw_exchange(port_, two);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("HTTP/1.1 404 Not Found"), std::string::npos) << reply;
}

}  // namespace
}  // namespace loudnest::test
