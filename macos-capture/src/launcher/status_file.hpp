#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace loudnest::helper {

// "loudnest-sender-{port}-status.txt", the file the sender is told to read.
std::string status_file_name(std::string_view port);

// Replaces the whole status file with `line` (no line feed added), through a temporary file in
// the same directory and a rename, so a reader sees the old line or the new one, never a mix.
// Safe to call from several threads at once. Failures are ignored: the status is a courtesy.
void write_status_file(const std::filesystem::path& path, std::string_view line) noexcept;

}  // namespace loudnest::helper
