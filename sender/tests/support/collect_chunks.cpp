/*
 * Runs a coroutine on the given io_context that awaits chunks one by one until a null one ends the
 * loop, then delivers the collected list through a future.
 */
#include "support/collect_chunks.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace loudnest::test {

namespace asio = boost::asio;

// An exception thrown by receive() surfaces at the future's get().
std::future<std::vector<ChunkPtr>> collect_chunks(asio::io_context& io, SourceReceiver& rx) {
    return asio::co_spawn(
        io,
        [&rx]() -> asio::awaitable<std::vector<ChunkPtr>> {
            std::vector<ChunkPtr> chunks;
            while (ChunkPtr chunk = co_await rx.receive()) chunks.push_back(std::move(chunk));
            co_return chunks;
        },
        asio::use_future);
}

}  // namespace loudnest::test
