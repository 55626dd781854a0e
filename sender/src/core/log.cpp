#include "core/log.hpp"

#include <cstdio>
#include <string>

namespace loudnest {

void log_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    // One call under the stream's lock, so that lines of different threads never mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace loudnest
