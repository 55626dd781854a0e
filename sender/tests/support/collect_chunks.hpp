#pragma once

#include "audio/chunk.hpp"
#include "audio/source_queue.hpp"

#include <boost/asio/io_context.hpp>

#include <future>
#include <vector>

namespace loudnest::test {

// Gathers every chunk `rx` delivers until its queue ends, on `io`: the future is ready once
// `io` has run to the end. `rx` must outlive that.
std::future<std::vector<ChunkPtr>> collect_chunks(boost::asio::io_context& io, SourceReceiver& rx);

}  // namespace loudnest::test
