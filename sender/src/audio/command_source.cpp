#include "audio/command_source.hpp"

namespace loudnest {

Result<StartedSource> spawn_command_source(const std::vector<std::string>& command, StatsHandle,
                                            const boost::asio::any_io_executor&) {
    if (command.empty()) return Error("capture command is empty");
    return Error("capture commands are not available in this build");
}

}  // namespace loudnest
