#pragma once

#include "audio/source_handle.hpp"
#include "audio/stats.hpp"
#include "common/error.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <vector>

namespace loudnest {

// Starts `command` (program first, no shell) and cuts its standard output into chunks;
// each line of its standard error becomes the last error, and the last of them stays
// in the text of a failed exit. Releasing the handle kills
// the process and joins both reader threads. Must be called from a thread that lives
// as long as the process should: the process dies with that thread.
Result<StartedSource> spawn_command_source(const std::vector<std::string>& command, StatsHandle stats,
                                           const boost::asio::any_io_executor& executor);

}  // namespace loudnest
