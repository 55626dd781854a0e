// Any file where the helper's status file should be: the statistics copy is left as it was,
// or takes the file's text as its last error (and stops running unless it is an "ok:" line).
#include "audio/external_status.hpp"
#include "core/text.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace loudnest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("loudnest-status-fuzz-" + std::to_string(::getpid()) + ".txt");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));

    AudioSourceStats before;
    before.source = "stdin";
    before.running = true;
    before.frames = 7;
    before.last_error = "earlier";
    AudioSourceStats after = before;
    apply_external_status(after, path);

    if (after == before) return 0;
    // Only the last error and the running flag may change, and only for a text file.
    AudioSourceStats rest = after;
    rest.last_error = before.last_error;
    rest.running = before.running;
    if (!(rest == before) || !is_valid_utf8(text) || !after.last_error) __builtin_trap();
    const std::string& shown = *after.last_error;
    if (shown.empty() || text.find(shown) == std::string_view::npos) __builtin_trap();
    if (after.running != shown.starts_with("ok:")) __builtin_trap();
    return 0;
}
