#pragma once

#include <functional>
#include <string>

namespace loudnest {

// Calls `on_line` with each line read from `fd`, without its "\n" or "\r\n"; a last
// line without "\n" counts too. Stops at the end of the stream, on a read error, at
// a line that is not valid UTF-8 (which is not passed on), or once `stop_fd` (if not
// negative) turns readable.
void read_lines(int fd, int stop_fd, const std::function<void(std::string)>& on_line);

}  // namespace loudnest
