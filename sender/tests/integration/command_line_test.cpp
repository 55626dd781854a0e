/*
 * Starts the sender program with chosen arguments and compares its exit status, standard output
 * and standard error with exact text. Runs that should end by themselves go through run_sender,
 * which gives back all three together. Runs that should keep serving go through SenderProcess, and
 * there wait_ready has to succeed before the printed lines, the payload or the token are read.
 */
#include "core/config.hpp"
#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace loudnest::test {
namespace {

TEST(CommandLineTest, HelpPrintsTheUsageTextExactly) {
    for (const char* flag : {"-h", "--help"}) {
        // The bad --port value is an error on its own, as the next test shows, so status 0 here
        // proves that help wins over it.
        const CompletedRun run = run_sender({flag, "--port", "abc"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, USAGE_TEXT);
        EXPECT_EQ(run.err, "");
    }
}

TEST(CommandLineTest, ParseErrorsGoToStandardErrorWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--port=48100"}, "Error: unknown argument: --port=48100\n"},
        {{"--port", "abc"}, "Error: invalid --port value\n\nCaused by:\n    invalid digit found in string\n"},
        {{"--input", "DEVICE"}, "Error: unsupported input mode: DEVICE\n"},
        {{"--no-gui", "--status-file"}, "Error: --status-file requires a value\n"},
        {{"--no-gui", "--capture-command", " "}, "Error: capture command is empty\n"},
    };
    for (const auto& c : cases) {
        const CompletedRun run = run_sender(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLineTest, PortInUseWithoutWindowPrintsTheBindError) {
    boost::asio::io_context io;
    // Port 0 lets the kernel pick a free port, and this constructor also binds and listens. The
    // holder has to stay in scope until the run ends, or the sender could bind the port and start.
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
    const std::uint16_t port = holder.local_endpoint().port();
    const CompletedRun run = run_sender({"--no-gui", "--input", "mock", "--port", std::to_string(port)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: failed to bind 0.0.0.0:" + std::to_string(port) +
                           "\n\nCaused by:\n    Address already in use (os error 98)\n");
}

TEST(CommandLineTest, ReadyLinesComeAfterTheListenerIsBound) {
    const std::uint16_t port = free_port();
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
    ASSERT_TRUE(sender.wait_ready());
    const auto& lines = sender.stdout_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "PC Loudnest Sender is ready");
    EXPECT_TRUE(lines[1].starts_with("Local service: http://")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(":" + std::to_string(port))) << lines[1];
    const std::string host = lines[1].substr(22, lines[1].rfind(':') - 22);
    EXPECT_EQ(sender.payload(), "loudnest://connect?host=" + host + "&port=" + std::to_string(port) +
                                    "&token=" + sender.token() + "&codec=pcm_f32le&sampleRate=48000&channels=2");
    EXPECT_EQ(sender.token().size(), 24u);

    // Already listening when the lines appear: no retry needed.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(CommandLineTest, PortZeroIsShownAsZero) {
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "mock", "--port", "0"}));
    ASSERT_TRUE(sender.wait_ready());
    EXPECT_TRUE(sender.stdout_lines()[1].ends_with(":0"));
    // The ampersand on both sides pins the whole value, so a longer number that starts with 0
    // cannot match.
    EXPECT_NE(sender.payload().find("&port=0&"), std::string::npos);
}

}  // namespace
}  // namespace loudnest::test
