#include "audio/helper_discovery.hpp"

#include "core/lossy_utf8.hpp"
#include "core/text.hpp"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace loudnest {
namespace {

std::optional<std::string> helper_override() {
    const char* value = std::getenv(CAPTURE_HELPER_ENV);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The running executable as the system reports it.
std::optional<fs::path> executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

// The sender's source directory, known to a developer's build only.
std::optional<fs::path> development_tree() {
#ifdef LOUDNEST_DEV_TREE_DIR
    return fs::path(LOUDNEST_DEV_TREE_DIR);
#else
    return std::nullopt;
#endif
}

}  // namespace

std::vector<fs::path> capture_helper_candidates(const std::optional<std::string>& override_path,
                                                const std::optional<fs::path>& executable,
                                                const std::optional<fs::path>& project_dir) {
    std::vector<fs::path> candidates;
    if (override_path) candidates.emplace_back(*override_path);
    if (executable && executable->has_parent_path()) {
        const fs::path dir = executable->parent_path();
        candidates.push_back(dir / CAPTURE_HELPER_NAME);
        // Left as written: the bundle's Resources beside its executables directory.
        candidates.push_back(dir / "../Resources" / CAPTURE_HELPER_NAME);
    }
    // The helper builds beside the sender in the development tree's release and debug
    // build directories, which sit next to the sender's sources.
    if (project_dir) {
        candidates.push_back(*project_dir / "../build/bin" / CAPTURE_HELPER_NAME);
        candidates.push_back(*project_dir / "../build-debug/bin" / CAPTURE_HELPER_NAME);
    }
    return candidates;
}

Result<std::vector<std::string>> first_existing_helper(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) return std::vector<std::string>{replace_invalid_utf8(candidate.native())};
    }
    return Error(
        "the macOS capture helper is not built; build it from the sender's directory with: cd .. && "
        "cmake -S . -B build -G Ninja && cmake --build build --target loudnest-macos-capture");
}

Result<std::vector<std::string>> default_capture_command() {
    return first_existing_helper(capture_helper_candidates(helper_override(), executable_path(), development_tree()));
}

}  // namespace loudnest
