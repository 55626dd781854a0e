#include "launcher/sender_location.hpp"

#include <system_error>

namespace loudnest::helper {

std::filesystem::path sender_location(std::string_view executable_path) {
    std::error_code error;
    std::filesystem::path helper(executable_path);
    if (executable_path.find('/') == std::string_view::npos) {
        const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) helper = running;
    }
    // A path that cannot be resolved is kept: starting the sender then names it in its error.
    const auto absolute = std::filesystem::absolute(helper, error);
    if (error) return helper.parent_path() / SENDER_EXECUTABLE_NAME;
    const auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute : resolved).parent_path() / SENDER_EXECUTABLE_NAME;
}

}  // namespace loudnest::helper
