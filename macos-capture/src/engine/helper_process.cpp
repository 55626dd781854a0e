#include "engine/helper_process.hpp"

#include <cstdlib>

namespace loudnest::helper {

HelperProcess current_process(Output& standard_error) {
    HelperProcess process;
    process.standard_error = &standard_error;
    // A failure may come on a recording thread while others run; _Exit does not tear down
    // objects under them. Nothing is left to flush: every line was written straight out.
    process.exit = [](int status) { std::_Exit(status); };
    process.environment_value = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    return process;
}

}  // namespace loudnest::helper
