#pragma once

#include <string_view>

#include "input_device_audio_capture.h"
#include "platform/threads/thread_dispatch.h"
#include "system_audio_capture.h"

namespace loudnest::capture {

// What the launcher uses of the platform: one of the two captures, and the main run loop.
// All of it outlives the launcher.
struct AppModePlatform {
    SystemAudioPlatform systemAudio;
    InputDevicePlatform inputDevice;
    threads::ThreadDispatch& dispatch;
};

// Be the application the user launches: start the sender beside `executablePath` and feed it.
// Runs the main run loop on the calling thread; returns the process's exit status.
int runAppMode(std::string_view executablePath, AppModePlatform platform);

}  // namespace loudnest::capture
