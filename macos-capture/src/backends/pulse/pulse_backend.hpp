#pragma once

// The helper on PulseAudio: what the computer plays is the default sink's monitor, followed
// when the default sink changes; each sink is a device with outputs whose inputs are its
// monitor, each other source a device with inputs. Names are the server's descriptions,
// unique IDs its names; volumes the server reports are settable. The server going away is
// bridged with silence and reported; after ten seconds away the capture stops.

#include "backends/pulse/pulse_connection.hpp"
#include "backends/pulse/pulse_recorder.hpp"
#include "engine/capture_backend.hpp"

namespace loudnest::helper {

class PulseBackend final : public CaptureBackend {
public:
    explicit PulseBackend(PulseRecorder::Timing timing = {});

    CaptureWords words() const override { return CaptureWords::Linux; }
    // Each capture opens a connection of its own.
    Result<std::unique_ptr<CaptureStream>> start(const CaptureTarget& target, CaptureCallbacks callbacks) override;
    Result<std::vector<AudioDevice>> devices() override;
    Result<std::optional<std::string>> default_device(DeviceRole role) override;
    Result<void> set_default_device(DeviceRole role, const std::string& id) override;

private:
    const PulseRecorder::Timing timing_;
    // Device queries.
    PulseConnection connection_;
};

}  // namespace loudnest::helper
