/*
 * Turns a descriptor's byte stream into lines, handing each to a callback on the calling thread.
 * Bytes after the last newline of a block stay in `line` until later blocks complete them.
 */
#include "audio/line_reader.hpp"

#include "core/text.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace loudnest {
namespace {

// False when the line is not text, which ends the reading.
bool emit(std::string& line, const std::function<void(std::string)>& on_line) {
    if (!is_valid_utf8(line)) return false;
    on_line(std::move(line));
    // A moved-from string has an unspecified value, so empty it before the next line is gathered.
    line.clear();
    return true;
}

}  // namespace

void read_lines(int fd, int stop_fd, const std::function<void(std::string)>& on_line) {
    std::array<char, 8192> buffer;
    std::string line;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping wins over data that is ready at the same time, and an unfinished line is
        // dropped.
        if (stop_fd >= 0 && fds[1].revents != 0) return;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (got == 0) {
            if (!line.empty()) emit(line, on_line);
            return;
        }
        std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            line.append(rest.substr(0, end));
            // Tested on the joined line, so "ab\r" ending one block and "\n" opening the next
            // still give "ab".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!emit(line, on_line)) return;
        }
        line.append(rest);
    }
}

}  // namespace loudnest
