#pragma once

#include <string>
#include <string_view>

#include "process_context.h"

namespace loudnest::capture {

// The end of a capture object after a failure it cannot recover from: "{prefix}{message}" as one
// line on standard error, the bare message to `onFailure` when set, then exit status 1.
// The caller returns right after; in a real process the call never comes back.
void reportFatalFailure(const ProcessContext& process, std::string_view prefix, const std::string& message,
                        const TextCallback& onFailure);

}  // namespace loudnest::capture
