// loudnest-macos-capture: records what the computer plays (capture mode, the default) or, as
// the application, starts the sender and feeds it (app mode).

#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/pulse/pulse_backend.hpp"
#include "common/capture_state.hpp"
#include "common/program_names.hpp"
#include "engine/capture_engine.hpp"
#include "engine/descriptor_output.hpp"
#include "engine/helper_mode.hpp"
#include "engine/helper_process.hpp"
#include "launcher/app_mode.hpp"

using namespace loudnest::helper;

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv, argv + argc);
    DescriptorOutput standard_output(STDOUT_FILENO);
    DescriptorOutput standard_error(STDERR_FILENO);
    const HelperProcess process = current_process(standard_error);
    // The client library throws when it cannot start its main loop thread.
    std::optional<PulseBackend> started;
    try {
        started.emplace();
    } catch (const std::exception& error) {
        standard_error.write_text(std::string(loudnest::CAPTURE_HELPER_NAME) + ": " +
                                  std::string(loudnest::NO_SOUND_SERVER) + ": " + error.what() + "\n");
        return 1;
    }
    PulseBackend& backend = *started;

    if (choose_helper_mode(arguments) == HelperMode::App) {
        const std::string_view executable = arguments.empty() ? std::string_view() : arguments.front();
        return run_app_mode(executable, backend, process);
    }
    // Capture mode reports no status: only PCM and the standard error lines.
    CaptureEngine capture(backend, CaptureKind::SystemAudio, standard_output, process, nullptr, std::nullopt);
    capture.start();
    // The capture runs on its own threads until a failure ends the process, or a signal does.
    for (;;) ::pause();
}
