// The capture command's standard error, any bytes and line lengths: every line handed on is
// valid UTF-8 without its line end, and the lines are the input's lines in order.
#include "audio/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace loudnest;

namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    // The writer goes on its own thread, so lines longer than the pipe still flow.
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < size) {
            const ssize_t put = ::write(fds[1], data + at, size - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    read_lines(fds[0], -1, [&](std::string line) { lines.push_back(std::move(line)); });
    ::close(fds[0]);
    writer.join();

    // What came out is a prefix of the input's lines, cut where a line was not UTF-8.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos || !valid_utf8(line)) __builtin_trap();
        const std::size_t end = input.find('\n', at);
        std::string_view expected = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end != std::string_view::npos && expected.ends_with('\r')) expected.remove_suffix(1);
        if (expected != line) __builtin_trap();
        at = end == std::string_view::npos ? size : end + 1;
    }
    return 0;
}
