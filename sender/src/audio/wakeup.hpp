#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace loudnest {

// Wakes one waiting task, from any thread. A wake-up sent while nobody waits is kept in
// a single slot (several fold into one), so none is lost between a task's last check and
// its wait.
class Wakeup {
public:
    explicit Wakeup(const boost::asio::any_io_executor& executor);

    void notify();
    boost::asio::awaitable<void> wait();

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace loudnest
