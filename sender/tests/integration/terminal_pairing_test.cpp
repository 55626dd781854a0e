/*
 * Runs the sender on a pseudo-terminal and reads what a person would see there, to check that the
 * browser link appears after the QR code and carries the same host, port and token as the pairing
 * payload. TerminalSender owns both the child process and the master side of the terminal; its
 * destructor kills and reaps the child before closing the master.
 */
#include "support/sender_process.hpp"

#include "lifetime/bound_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace loudnest::test {
namespace {

// A sender whose standard output is a terminal, as when a person starts it with --no-gui.
class TerminalSender {
public:
    explicit TerminalSender(std::uint16_t port) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        const std::string slave = ::ptsname(master_);
        SpawnActions actions;
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
        // The child gets the slave side as its standard output; O_NOCTTY keeps the open from
        // making it a controlling terminal.
        actions.open(STDOUT_FILENO, slave, O_WRONLY | O_NOCTTY);
        actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
        pid_ =
            spawn_bound({LOUDNEST_SENDER_BIN, "--no-gui", "--input", "mock", "--port", std::to_string(port)}, actions);
    }

    ~TerminalSender() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(master_);
    }

    // What the terminal showed up to and including the first line holding `marker`.
    std::string read_until(const std::string& marker, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::size_t at = text.find(marker);
            // The marker alone is not enough: a read can end in the middle of the line, so reading
            // goes on until a newline follows it.
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
            pollfd fd{master_, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline again when the sender
            // prints nothing.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // On a timeout or a closed terminal this is whatever had arrived, so the caller has to
        // check for the marker itself.
        return text;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

TEST(TerminalPairingTest, TheBrowserLinkFollowsTheTerminalQrCode) {
    TerminalSender sender(free_port());
    const std::string shown = sender.read_until("Listen in a browser: ", std::chrono::seconds(20));
    std::smatch payload;
    ASSERT_TRUE(std::regex_search(shown, payload, std::regex("host=([0-9.]+)&port=([0-9]+)&token=([A-Za-z0-9]{24})")))
        << shown;
    const std::size_t qr = shown.find("\u2580");
    // The link is rebuilt from the captured payload, so a differing host, port or token makes the
    // search fail. The line ends in "\r\n" because the terminal turns a newline into that pair.
    const std::size_t link = shown.find("Listen in a browser: http://" + payload[1].str() + ":" + payload[2].str() +
                                        "/listen#token=" + payload[3].str() + "\r\n");
    ASSERT_NE(link, std::string::npos) << shown;
    // If no block character was shown, qr is npos, the largest value, and the comparison fails as
    // well.
    EXPECT_LT(qr, link) << "the line comes after the code";
}

}  // namespace
}  // namespace loudnest::test
