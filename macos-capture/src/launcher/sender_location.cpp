#include "launcher/sender_location.hpp"

#include <system_error>

namespace loudnest::helper {

std::filesystem::path senderLocation(std::string_view executablePath) {
    std::error_code error;
    std::filesystem::path helper(executablePath);
    if (executablePath.find('/') == std::string_view::npos) {
        const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) helper = running;
    }
    // A path that cannot be resolved is kept: starting the sender then names it in its error.
    const auto absolute = std::filesystem::absolute(helper, error);
    if (error) return helper.parent_path() / senderExecutableName;
    const auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute : resolved).parent_path() / senderExecutableName;
}

}  // namespace loudnest::helper
