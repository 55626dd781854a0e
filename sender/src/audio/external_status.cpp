/*
 * Reads an optional status file whole and lays its text over a copy of the source statistics. Each
 * early return leaves the copy untouched, so a bad file never half-applies.
 */
#include "audio/external_status.hpp"

#include "common/capture_state.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

namespace loudnest {
namespace {

// The whole file, or nothing when any part of it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt a read before it delivers anything; nothing was lost, so read
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

void apply_external_status(AudioSourceStats& snapshot, const std::optional<std::filesystem::path>& status_file) {
    if (!status_file) return;
    const std::optional<std::string> text = read_whole_file(*status_file);
    if (!text || !is_valid_utf8(*text)) return;
    const std::string_view trimmed = trim_unicode_whitespace(*text);
    if (trimmed.empty()) return;
    // An ok status never sets `running` to true; it leaves the value the snapshot came with, yet
    // its text still replaces the last error below.
    if (!is_ok_status(trimmed)) snapshot.running = false;
    snapshot.last_error = std::string(trimmed);
}

}  // namespace loudnest
