#include "process_context.h"

#include <cstdlib>

namespace loudnest::capture {

ProcessContext currentProcessContext(FileHandle& standardError) {
    ProcessContext context;
    context.standardError = &standardError;
    // Capture queues may still be running when a failure ends the process; _Exit does not tear
    // down objects under them. Nothing is left to flush: every line was written straight out.
    context.exit = [](int status) { std::_Exit(status); };
    context.environmentValue = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    return context;
}

}  // namespace loudnest::capture
