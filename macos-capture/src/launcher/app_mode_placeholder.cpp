/*
 * Writes one line to standard error and returns 1 without starting a sender.
 */
#include "launcher/app_mode.h"

namespace loudnest::capture {

int runAppMode(std::string_view, AppModePlatform platform) {
    platform.systemAudio.process.standardError->writeText("loudnest-macos-capture: app mode is not built yet\n");
    return 1;
}

}  // namespace loudnest::capture
