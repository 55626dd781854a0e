/*
 * Blocks until a buffer is filled exactly, the stop descriptor fires or reading fails. An empty
 * buffer is full at once, without a poll.
 */
#include "audio/read_exact.hpp"

#include "common/error.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace loudnest {

ReadOutcome read_exact(int fd, std::span<std::uint8_t> buffer, int stop_fd) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return {ReadStatus::Failed, os_error_text(errno)};
        }
        // With a negative `stop_fd` this entry isn't polled and its `revents` keeps the initial 0.
        if (fds[1].revents != 0) return {ReadStatus::Stopped, {}};
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // The stream ended with bytes still wanted, even if some had already arrived.
            return {ReadStatus::Failed, "early eof"};
        } else if (errno != EINTR && errno != EAGAIN) {
            return {ReadStatus::Failed, os_error_text(errno)};
        }
    }
    return {ReadStatus::Full, {}};
}

}  // namespace loudnest
