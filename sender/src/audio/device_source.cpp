#include "audio/device_source.hpp"

namespace loudnest {

Result<void> run_device_source(SourceSender, StatsHandle) {
    return Error("input device capture is not available in this build");
}

}  // namespace loudnest
