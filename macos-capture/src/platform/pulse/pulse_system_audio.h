#pragma once

// System-audio capture from the sound server: what the default output plays, recorded from
// its monitor.
// Implemented: one content entry standing for the sound server's output (no windows, no
// applications); a stream whose audio output receives the default output's monitor as
// float32 48000 Hz stereo in 10 ms fragments, following the default output when it changes,
// with silence while the server restarts and a stop with an error after 10 s without it.
// Missing: screen frames (there is no screen on this path: a screen output is accepted and
// never called), excluding the helper's own audio (it plays none).

#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_recorder.h"
#include "platform/screen_capture.h"

namespace loudnest::capture::pulse {

class PulseSystemAudioStream;

class PulseSystemAudioService final : public ScreenCaptureService {
public:
    // `connection` answers whether a server is there; it outlives this.
    explicit PulseSystemAudioService(PulseConnection& connection, PulseRecorder::Timing timing = {})
        : connection_(connection), timing_(timing) {}

    // Answers on the calling thread.
    void getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly, ContentHandler handler) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              std::weak_ptr<StreamDelegate> delegate) override;

private:
    PulseConnection& connection_;
    const PulseRecorder::Timing timing_;
};

}  // namespace loudnest::capture::pulse
