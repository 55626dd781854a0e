/*
 * Overlays a status file's text on a stats snapshot. A file that is missing, not UTF-8 or blank
 * changes nothing; otherwise the trimmed text becomes last_error, and running is cleared unless it
 * starts with "ok:".
 */
#include "core/external_status.hpp"

#include "core/text.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace loudnest {

void apply_external_status(AudioSourceStats& snapshot, const std::optional<std::filesystem::path>& status_file) {
    if (!status_file) return;
    std::ifstream file(*status_file, std::ios::binary);
    if (!file) return;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !is_valid_utf8(text)) return;
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return;
    if (!trimmed.starts_with("ok:")) snapshot.running = false;
    snapshot.last_error = std::string(trimmed);
}

}  // namespace loudnest
