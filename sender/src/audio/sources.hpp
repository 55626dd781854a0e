#pragma once

#include "audio/source_handle.hpp"
#include "audio/stats.hpp"
#include "core/input_mode.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace loudnest {

// Starts the source of `mode` (device, mock or stdin) on a thread of its own; the
// receiving end's wake-ups run on `executor`.
StartedSource spawn_audio_source(InputMode mode, StatsHandle stats, const boost::asio::any_io_executor& executor);

}  // namespace loudnest
