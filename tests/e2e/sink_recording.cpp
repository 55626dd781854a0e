/*
 * Runs parec as a child process on the sink's monitor while the caller's callback runs, then reads
 * the raw file back and keeps the first float of each stereo pair.
 */
#include "sink_recording.hpp"

#include "pulse_daemon.hpp"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace loudnest::e2e {

std::vector<float> record_sink(const fs::path& dir, std::chrono::milliseconds duration,
                               const std::function<void(std::chrono::milliseconds)>& meanwhile) {
    const fs::path raw = dir / "sink.raw";
    fs::create_directories(dir);
    // If parec wrote nothing, an earlier run's file would otherwise be read as this one's.
    fs::remove(raw);
    {
        Child recorder({PAREC_PROGRAM, std::string("--device=") + PulseDaemon::SINK + ".monitor", "--raw",
                        "--format=float32le", "--rate=48000", "--channels=2", raw.string()},
                       dir / "parec.log");
        meanwhile(duration);
        recorder.stop(SIGINT);
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> left;
    left.reserve(bytes.size() / 8);
    // A frame is two 4-byte floats; a partial one at the end is dropped, so 20 bytes give two
    // samples.
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        float sample = 0;
        std::memcpy(&sample, bytes.data() + at, sizeof sample);
        left.push_back(sample);
    }
    return left;
}

}  // namespace loudnest::e2e
