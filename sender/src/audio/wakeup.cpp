/*
 * Signals through a one-slot channel: notify fills the slot without waiting, wait empties it, and
 * as_tuple returns channel errors instead of throwing them.
 */
#include "audio/wakeup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace loudnest {

Wakeup::Wakeup(const asio::any_io_executor& executor) : channel_(executor, 1) {}

void Wakeup::notify() { channel_.try_send(boost::system::error_code{}); }

asio::awaitable<void> Wakeup::wait() { co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable)); }

}  // namespace loudnest
