/*
 * Reports an unrecoverable error and ends the process.
 */
#include "fatal_failure.h"

namespace loudnest::capture {

void reportFatalFailure(const ProcessContext& process, std::string_view prefix, const std::string& message,
                        const TextCallback& onFailure) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    // The exit comes last, since in a real process nothing after it would run, the callback
    // included.
    process.standardError->writeText(line);
    if (onFailure) onFailure(message);
    process.exit(1);
}

}  // namespace loudnest::capture
