#include "app/runtime.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <system_error>

namespace loudnest {
namespace {

int worker_count() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

// Asio reports a failure to set up through its own exception type; it leaves as the
// standard one, like a failure to start a worker.
Runtime::Runtime() try : context_(worker_count()), work_(context_.get_executor()) {
    const int count = worker_count();
    workers_.reserve(static_cast<std::size_t>(count));
    try {
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { context_.run(); });
    } catch (...) {
        // The workers already started must be joined before the failure leaves.
        context_.stop();
        for (auto& worker : workers_) worker.join();
        throw;
    }
} catch (const boost::system::system_error& e) {
    throw std::system_error(e.code());
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) worker.join();
}

}  // namespace loudnest
