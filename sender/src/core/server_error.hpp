#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace loudnest {

// Where the service task leaves its failure for the window to show.
struct ServerErrorSlot {
    std::mutex mutex;
    std::optional<std::string> message;
};

using ServerError = std::shared_ptr<ServerErrorSlot>;

}  // namespace loudnest
