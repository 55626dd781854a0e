#include "launcher/status_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <vector>

#include "common/program_names.hpp"

namespace loudnest::helper {

namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::string status_file_name(std::string_view port) {
    return std::string(SENDER_NAME) + "-" + std::string(port) + "-status.txt";
}

void write_status_file(const std::filesystem::path& path, std::string_view line) noexcept {
    try {
        // A temporary name of its own per write: writers on other threads never share one.
        std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
        std::vector<char> temporary(pattern.begin(), pattern.end());
        temporary.push_back('\0');
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) return;
        const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, line);
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::rename(temporary.data(), path.c_str()) != 0) ::unlink(temporary.data());
    } catch (...) {
        // Out of memory building a path: skip this status, the next one comes in a second.
    }
}

}  // namespace loudnest::helper
