// loudnest-macos-capture: records what the computer plays (capture mode, the default) or, as
// the application, starts the sender and feeds it (app mode).

#include <unistd.h>

#include <string_view>
#include <vector>

#include "helper_mode.h"
#include "launcher/app_mode.h"
#include "platform/posix/descriptor_file_handle.h"
#include "platform/pulse/pulse_audio_objects.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_input_queues.h"
#include "platform/pulse/pulse_system_audio.h"
#include "platform/soxr/soxr_audio_converter.h"
#include "platform/threads/thread_dispatch.h"
#include "system_audio_capture.h"

using namespace loudnest::capture;

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv, argv + argc);

    posix::DescriptorFileHandle standardOutput(STDOUT_FILENO);
    posix::DescriptorFileHandle standardError(STDERR_FILENO);
    threads::ThreadDispatch dispatch;
    // Device queries and the first word with the sound server; each recording opens its own.
    pulse::PulseConnection connection("loudnest-macos-capture");
    pulse::PulseAudioObjects audioObjects(connection);
    pulse::PulseSystemAudioService systemAudio(connection);
    pulse::PulseInputQueues inputQueues;
    soxr::SoxrAudioConverterFactory converters;
    const ProcessContext process = currentProcessContext(standardError);

    const SystemAudioPlatform systemAudioPlatform{systemAudio, audioObjects, converters, dispatch, process};
    if (chooseHelperMode(arguments) == HelperMode::app) {
        const std::string_view executable = arguments.empty() ? std::string_view() : arguments.front();
        return runAppMode(executable, AppModePlatform{systemAudioPlatform,
                                                      InputDevicePlatform{audioObjects, inputQueues, dispatch, process},
                                                      dispatch});
    }

    const auto capture = SystemAudioCapture::make(standardOutput, nullptr, nullptr, systemAudioPlatform);
    capture->start();
    dispatch.runMainQueue();
    return 0;
}
