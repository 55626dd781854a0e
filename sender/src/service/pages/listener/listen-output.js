// What an engine's output adds to the sound's delay and does not report. WebKit on Linux
// (WebKitGTK, WPE) plays through a GStreamer pipeline, its sink's buffer and the sound
// server's own latency, and reports an output latency of 0: its sound comes about 70 ms
// after its clock says (against Chromium playing at the context's own rate, on PulseAudio
// and on PipeWire). Everywhere else, and wherever an engine reports a latency of its own,
// the engine is taken at its word.
const GSTREAMER_OUTPUT_DELAY = 0.070;
// Gecko renders in whole quanta of 128 frames while its output asks for what it needs: the
// frames rendered past a request wait for the next one, already counted in its clock and
// not in its latency. From 0 to 127 frames, as the requests fall; half a quantum on average.
const GECKO_RENDERED_AHEAD = 64 / 48000;

// Whether `userAgent` is WebKit's on Linux: WebKit, Linux, and neither Chromium's nor Android's.
export function playsThroughGStreamer(userAgent) {
  return /AppleWebKit/.test(userAgent) && /Linux/.test(userAgent) && !/Chrome|Chromium|Android/.test(userAgent);
}

// For the engine of `userAgent`, read once: the seconds to add to `reported`, its own
// output latency.
export function unreportedOutputLatency(userAgent) {
  const gstreamer = playsThroughGStreamer(userAgent);
  const gecko = isGecko(userAgent);
  return (reported) => {
    if (gecko) return GECKO_RENDERED_AHEAD;
    return gstreamer && !(reported > 0) ? GSTREAMER_OUTPUT_DELAY : 0;
  };
}

// Whether the engine of `userAgent` reads its output latency once and keeps that reading:
// Gecko's does (Firefox on every platform but the iPhone's, which is WebKit), until the
// output device changes.
export function keepsFirstOutputLatency(userAgent) {
  return isGecko(userAgent);
}

// Firefox on every platform but the iPhone's, which is WebKit.
function isGecko(userAgent) {
  return /Firefox\//.test(userAgent);
}
