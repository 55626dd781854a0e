#pragma once

#include "core/unique_fd.hpp"

namespace loudnest {

// A descriptor that turns readable, for good, once raised: it stops a thread
// that waits in poll() on some other descriptor.
class StopSignal {
public:
    StopSignal();

    void raise();
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace loudnest
