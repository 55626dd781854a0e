/*
 * Uses the kind's number both as platform error code and to get the generic text.
 */
#include "capture_error.h"

namespace loudnest::capture {

CaptureError::CaptureError(Kind kind, PlatformStatus status)
    : PlatformError(domainName, static_cast<int>(kind), genericDescription(domainName, static_cast<int>(kind))),
      kind_(kind),
      status_(status) {}

}  // namespace loudnest::capture
