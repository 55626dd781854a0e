#pragma once

#include "platform/platform_error.h"

namespace loudnest::capture {

// Why one sample buffer could not be turned into target PCM. The code is the case's place in
// the list; the text is the platform's generic one, as the error brings none of its own.
class CaptureError : public PlatformError {
public:
    enum class Kind {
        audioBufferListUnavailable = 0,
        missingFormatDescription = 1,
        missingStreamDescription = 2,
        unsupportedSourceFormat = 3,
        unsupportedTargetFormat = 4,
        converterUnavailable = 5,
        bufferAllocationFailed = 6,
    };

    static constexpr const char* domainName = "LoudnestMacOSCapture.CaptureError";

    // `status` is the platform's failure for audioBufferListUnavailable, 0 otherwise.
    explicit CaptureError(Kind kind, PlatformStatus status = 0);

    Kind kind() const noexcept { return kind_; }
    PlatformStatus status() const noexcept { return status_; }

private:
    Kind kind_;
    PlatformStatus status_;
};

}  // namespace loudnest::capture
