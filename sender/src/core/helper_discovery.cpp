/*
 * Reports the capture helper as unavailable, giving callers an error, not a command.
 */
#include "core/helper_discovery.hpp"

namespace loudnest {

Result<std::vector<std::string>> default_capture_command() {
    return Error("the capture helper is not available in this build");
}

}  // namespace loudnest
