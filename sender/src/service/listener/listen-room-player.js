// Plays the timed stream so that every phone in the room sounds together: the first frame
// of each chunk is heard at its capture time plus the room's delay D, on the sender's
// clock. The sender's clock is mapped to this page's (listen-clock.js), the page's to the
// AudioContext's through the context's output timestamp, which already counts the output
// latency; without one, the output and base latencies are read at every chunk (they
// change during playback) and added by hand.
//
// Chunks are laid back to back; where they drift from their instants a playback-rate trim
// of at most 0.05 % brings them back smoothly, and only an error past a few milliseconds
// (a lost chunk, a stall, a new clock estimate) moves the schedule at once.
import { CHANNELS, RATE } from './listen-link.js';
import { createResampler } from './listen-resampler.js';

const CHUNK_FRAMES = 960;
// A chunk is started no sooner than this ahead of the context's clock.
const START_MARGIN = 0.010;
// The error is smoothed over about 25 chunks, then taken out over TRIM_TIME seconds.
const ERROR_SMOOTHING = 0.04;
const TRIM_TIME = 2.0;
const MAX_TRIM = 0.0005;
// Past these the schedule jumps instead: smoothed error, or one chunk's error.
const RESYNC_AVERAGE = 0.003;
const RESYNC_SINGLE = 0.015;
// A late chunk keeps the page's "cannot hold the delay" notice up this long.
const LATE_HOLD_MS = 3000;
// A gap this long means the sender paused its source, not that we ran dry.
const PAUSE_GAP = 1.0;

export function createRoomPlayer(stats, clock) {
  const resampler = createResampler(CHANNELS, CHUNK_FRAMES);
  let context = null;
  let destination = null;
  let playing = false;
  let delayMs = 0;
  let trimMs = 0;            // the listener's own speaker delay, played that much earlier
  let scheduling = false;
  let nextTime = 0;          // context time where the next chunk starts
  let error = 0;             // smoothed: where chunks start minus where they should, seconds
  let step = 1;
  let lastLateMs = -Infinity;
  let firstStart = null;

  Object.assign(stats, { late: 0, resyncs: 0, syncErrorMs: null, outputLatencyMs: 0 });

  function outputLatency() {
    return (context.outputLatency || 0) + (context.baseLatency || 0);
  }

  // The context time at which a frame must start to be heard at `pageMs`.
  function contextTimeFor(pageMs) {
    const stamp = typeof context.getOutputTimestamp === 'function' ? context.getOutputTimestamp() : null;
    if (stamp && stamp.performanceTime > 0) {
      return stamp.contextTime + (pageMs - stamp.performanceTime) / 1000;
    }
    return context.currentTime + (pageMs - performance.now()) / 1000 - outputLatency();
  }

  function schedule(samples, captureUs) {
    const frames = samples.length / CHANNELS;
    const now = context.currentTime;
    const heardMs = clock.toPage(captureUs / 1000 + delayMs - trimMs);
    const wanted = contextTimeFor(heardMs);
    stats.outputLatencyMs = outputLatency() * 1000;
    const earliest = now + START_MARGIN;
    if (wanted < earliest) {
      stats.late += 1;
      lastLateMs = performance.now();
    }

    const resync = () => {
      scheduling = true;
      nextTime = Math.max(wanted, earliest);
      error = 0;
      step = 1;
      resampler.reset();
      stats.resyncs += 1;
    };
    if (!scheduling) {
      resync();
    } else if (nextTime < now) {
      if (now - nextTime < PAUSE_GAP) stats.underruns += 1;
      resync();
    } else {
      const off = nextTime - wanted;
      error += (off - error) * ERROR_SMOOTHING;
      // A late chunk cannot be moved earlier: it stays back to back with the ones before.
      const reachable = wanted >= earliest;
      if (reachable && (Math.abs(off) > RESYNC_SINGLE || Math.abs(error) > RESYNC_AVERAGE)) resync();
    }
    step = 1 + Math.max(-MAX_TRIM, Math.min(MAX_TRIM, error / TRIM_TIME));
    stats.trimPpm = Math.round((step - 1) * 1e6);
    stats.syncErrorMs = Math.abs(error) * 1000 + clock.errorMs;

    const length = resampler.process(samples, frames, step);
    const buffer = context.createBuffer(CHANNELS, length, RATE);
    for (let c = 0; c < CHANNELS; c += 1) buffer.copyToChannel(resampler.channel(c).subarray(0, length), c);
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(destination);
    node.start(nextTime);
    if (firstStart === null) firstStart = nextTime;
    nextTime += length / RATE;
    stats.chunks += 1;
  }

  return {
    attach(newContext, newDestination) {
      context = newContext;
      destination = newDestination;
      scheduling = false;
    },

    // D as the sender announced it, and the listener's own correction.
    setDelay(ms) { delayMs = ms; },
    setTrim(ms) {
      trimMs = ms;
      scheduling = false;
    },

    push(payload, captureUs) {
      if (payload.byteLength % (4 * CHANNELS) !== 0 || payload.byteLength === 0) return;
      // Until the clock is known no instant can be kept; until the output runs, none heard.
      if (!playing || !context || context.state !== 'running' || !clock.ready) return;
      schedule(new Float32Array(payload), captureUs);
    },

    start() {
      playing = true;
      scheduling = false;
      firstStart = null;
    },

    stop() {
      playing = false;
      scheduling = false;
    },

    reset() {
      scheduling = false;
    },

    get playing() { return playing; },
    // Whether chunks came too late to be heard at their instant lately.
    get holdsDelay() { return performance.now() - lastLateMs > LATE_HOLD_MS; },
    bufferedSeconds() {
      return context && scheduling ? Math.max(0, nextTime - context.currentTime) : 0;
    },
    firstSoundTime() { return firstStart; },
  };
}
