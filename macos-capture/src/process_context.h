#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/file_handle.h"

namespace loudnest::capture {

// An optional callback taking one line of text: the capture objects' status and failure reports.
using TextCallback = std::function<void(const std::string&)>;

// What a capture object takes from its process: standard error, the way out, the environment.
struct ProcessContext {
    FileHandle* standardError = nullptr;
    // Ends the process with the status; does not return in a real process.
    std::function<void(int status)> exit;
    std::function<std::optional<std::string>(const std::string& name)> environmentValue;
};

// The running process: `standardError` as given, the real exit and environment.
ProcessContext currentProcessContext(FileHandle& standardError);

}  // namespace loudnest::capture
