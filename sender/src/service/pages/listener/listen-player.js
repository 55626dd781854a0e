// Schedules the stream's chunks back to back on one AudioContext. The buffer ahead of the
// speaker follows the network (it grows after an underrun, shrinks once the network has
// been steady), and the speaker's clock is followed by a small, smooth change of playback
// rate through the resampler, never by dropping or repeating single frames.
import { CHANNELS, RATE } from './listen-link.js';
import { createResampler, scheduleChunk } from './listen-resampler.js';

const CHUNK_FRAMES = 960;
const START_BUFFER = 0.080;
const MIN_BUFFER = 0.060;
const MAX_BUFFER = 0.600;
const GROW_ON_UNDERRUN = 0.020;
// An underrun after a silence this long had a burst behind it: the backlog refills the
// buffer, so play resumes at once and the target grows to span such a stall.
const STALL_MARGIN = 0.040;
const STEADY_FOR_S = 120;
// An arrival gap this long counts against shrinking even when the buffer spanned it.
const NOTABLE_GAP = 0.060;
const SHRINK_EVERY_S = 20;
const SHRINK_STEP = 0.010;
const RESUME_LEAD = 0.030;
// The first chunk kept before the start still needs a moment to be scheduled in time.
const START_LEAD = 0.010;
// A context's clock runs unevenly while its output starts (WebKit's by several per cent
// in the first second): the buffer is not corrected before it has settled.
const SETTLE_S = 2.0;
// The rate trim: a level error is taken out over TRIM_TIME seconds, at most MAX_TRIM off
// the stream's own rate, changing by at most TRIM_SLEW per chunk. 0.2 % is 3.5 cents,
// which no ear tells; a buffer rebuilt after a stall (well below its grown target) took
// 1 % before, and a tone sounded 15 cents flat for seconds.
const TRIM_TIME = 6.0;
const MAX_TRIM = 0.002;
const TRIM_SLEW = 0.0002;
const LEVEL_SMOOTHING = 0.02;
// So far ahead (this, or half the target) that only whole chunks can bring it back in time.
const SKIP_ABOVE = 0.150;
const CLOCK_TRIAL = 0.040;
const CLOCK_WINDOW = 0.040;
const CLOCK_TOLERANCE = 0.1;
const STALLED_AFTER_MS = 100;
// A gap this long means the sender paused its source, not that we ran dry.
const PAUSE_GAP = 1.0;

export function createPlayer(stats) {
  const resampler = createResampler(CHANNELS, CHUNK_FRAMES);
  let context = null;
  let destination = null;
  let playing = false;
  let preroll = [];           // the newest chunks, kept until playing starts
  let scheduling = false;
  let nextFrame = 0;          // where the next chunk starts, in context frames at RATE
  let target = START_BUFFER;
  let level = START_BUFFER;   // the smoothed buffer ahead of the speaker, seconds
  let step = 1;
  let settleUntil = 0;
  let lastArrivalMs = 0;
  let lastUnderrunMs = -Infinity;
  let lastShrinkMs = -Infinity;
  let recentGaps = [];        // [wall ms, seconds] of notable arrival gaps in the steady window
  let firstStart = null;      // context time of the first sound after start()
  let clockAtStart = 0;
  let steady = false;
  let lastClock = -1;
  let lastClockMoveMs = 0;
  let stalled = false;
  let outputWasStalled = false;
  let clockSamples = [];      // [context time, wall time] while the clock is on trial
  let startLead = START_BUFFER;  // how far ahead the next (re)start schedules

  stats.targetMs = Math.round(target * 1000);

  function recordLatency(seconds) {
    const bin = Math.min(stats.latencyMs.length - 1, Math.max(0, Math.round(seconds * 1000)));
    stats.latencyMs[bin] += 1;
  }

  // The last things that went wrong, for the page's own diagnosis and the tests.
  function note(what, nowMs, buffered, gap) {
    if (stats.events.length >= 100) stats.events.shift();
    stats.events.push({ what, ms: Math.round(nowMs), bufferedMs: Math.round(buffered * 1000),
      gapMs: Math.round(gap * 1000), clock: context ? Math.round(context.currentTime * 1000) : 0 });
  }

  // A context can say "running" while its clock has not moved yet, then stall, then run
  // fast to catch up (WebKit's, as its output starts). Nothing is scheduled on such a
  // clock: it must have moved for CLOCK_TRIAL and kept pace with the wall clock lately.
  function clockSteady(nowMs) {
    if (steady) return true;
    if (!context || context.state !== 'running') return false;
    const clock = context.currentTime;
    if (clock <= clockAtStart) return false;
    clockSamples.push([clock, nowMs / 1000]);
    const [firstClock] = clockSamples[0];
    while (clockSamples.length > 2 && nowMs / 1000 - clockSamples[1][1] >= CLOCK_WINDOW) clockSamples.shift();
    const [oldClock, oldWall] = clockSamples[0];
    const wall = nowMs / 1000 - oldWall;
    if (clock - firstClock < CLOCK_TRIAL || wall < CLOCK_WINDOW) return false;
    steady = Math.abs((clock - oldClock) / wall - 1) < CLOCK_TOLERANCE;
    return steady;
  }

  // The clock has not moved for a while although chunks keep coming: the output stalled.
  function clockStalled(nowMs) {
    const clock = context.currentTime;
    if (clock !== lastClock) {
      lastClock = clock;
      lastClockMoveMs = nowMs;
      return false;
    }
    if (nowMs - lastClockMoveMs < STALLED_AFTER_MS) return false;
    if (!stalled) note('output stalled', nowMs, nextFrame / RATE - clock, 0);
    stalled = true;
    return true;
  }

  function restart(now, lead) {
    scheduling = true;
    nextFrame = Math.ceil((now + lead) * RATE);
    resampler.reset();
    step = 1;
    level = target;
    settleUntil = now + SETTLE_S;
  }

  // Steady means no underrun and no stall the buffer only just spanned: a link that stalls
  // once a minute keeps a buffer for its stalls instead of shrinking into the next one.
  function adaptTarget(nowMs, gap) {
    if (gap >= NOTABLE_GAP) recentGaps.push([nowMs, gap]);
    while (recentGaps.length > 0 && nowMs - recentGaps[0][0] > STEADY_FOR_S * 1000) recentGaps.shift();
    let floor = MIN_BUFFER;
    for (const [, seen] of recentGaps) floor = Math.max(floor, seen + STALL_MARGIN);
    if (nowMs - lastUnderrunMs >= STEADY_FOR_S * 1000 && nowMs - lastShrinkMs >= SHRINK_EVERY_S * 1000
        && target - SHRINK_STEP >= floor) {
      target -= SHRINK_STEP;
      lastShrinkMs = nowMs;
    }
    stats.targetMs = Math.round(target * 1000);
  }

  function schedule(samples, nowMs) {
    const frames = samples.length / CHANNELS;
    const now = context.currentTime;
    const gap = lastArrivalMs ? (nowMs - lastArrivalMs) / 1000 : 0;
    lastArrivalMs = nowMs;
    stats.contextTime = now;
    stats.wallMs = nowMs;

    if (!scheduling) {
      note('start', nowMs, startLead, gap);
      restart(now, startLead);
    } else if (nextFrame / RATE < now) {
      if (now - nextFrame / RATE < PAUSE_GAP && !outputWasStalled) {
        stats.underruns += 1;
        note('underrun', nowMs, nextFrame / RATE - now, gap);
        lastUnderrunMs = nowMs;
        lastShrinkMs = nowMs;
        target = Math.min(MAX_BUFFER, Math.max(target + GROW_ON_UNDERRUN, gap + STALL_MARGIN));
      }
      // After a long silence the backlog is on its way: resume at once. After a short one
      // nothing is behind this chunk, so the buffer is built again first.
      restart(now, Math.max(RESUME_LEAD, target - Math.max(0, gap - 0.020)));
    }
    adaptTarget(nowMs, gap);

    const buffered = nextFrame / RATE - now;
    recordLatency(buffered);
    if (buffered > target + Math.max(SKIP_ABOVE, target / 2)) {
      stats.dropped += 1;
      note('drop', nowMs, buffered, gap);
      return;
    }
    level += (buffered - level) * LEVEL_SMOOTHING;
    if (now >= settleUntil) {
      const wanted = 1 + Math.max(-MAX_TRIM, Math.min(MAX_TRIM, (level - target) / TRIM_TIME));
      step += Math.max(-TRIM_SLEW, Math.min(TRIM_SLEW, wanted - step));
    }
    stats.trimPpm = Math.round((step - 1) * 1e6);

    const at = nextFrame / RATE;
    const length = scheduleChunk(context, destination, resampler, samples, frames, step, at, RATE);
    if (firstStart === null) firstStart = at;
    nextFrame += length;
    stats.chunks += 1;
  }

  return {
    // The context and node to play into; set before start().
    attach(newContext, newDestination) {
      if (newContext !== context) {
        steady = false;
        clockSamples = [];
        clockAtStart = newContext.currentTime;
      }
      context = newContext;
      destination = newDestination;
      scheduling = false;
    },

    // `samples`: a chunk's interleaved frames, its own (kept while play has not started).
    push(samples) {
      if (samples.length % CHANNELS !== 0 || samples.length === 0) return;
      const nowMs = performance.now();
      if (!playing || !clockSteady(nowMs) || clockStalled(nowMs)) {
        // Kept until the output's clock runs steadily, so that it starts with the newest
        // sound instead of a backlog, and a tap sounds at once instead of after a buffer's
        // worth of waiting. While the output stands still the same holds: what it missed is
        // not piled up behind what it already has.
        preroll.push(samples);
        if (preroll.length * CHUNK_FRAMES / RATE > START_BUFFER) preroll.shift();
        return;
      }
      // Run dry because the output stood still, not the network: no underrun of ours.
      outputWasStalled = stalled;
      stalled = false;
      if (preroll.length > 0) {
        // What was kept is already a buffer: the first of it sounds almost at once.
        if (!scheduling) startLead = Math.max(START_LEAD, target - preroll.length * CHUNK_FRAMES / RATE);
        const waiting = preroll;
        preroll = [];
        for (const kept of waiting) schedule(kept, nowMs);
      }
      schedule(samples, nowMs);
      outputWasStalled = false;
    },

    start() {
      playing = true;
      scheduling = false;
      firstStart = null;
      lastArrivalMs = 0;
      lastUnderrunMs = lastShrinkMs = performance.now();
      clockAtStart = context ? context.currentTime : 0;
      steady = false;
      clockSamples = [];
      lastClock = -1;
      stalled = false;
    },

    stop() {
      playing = false;
      scheduling = false;
      preroll = [];
    },

    // A fresh buffer, as after the page comes back from the background.
    reset() {
      scheduling = false;
      lastArrivalMs = 0;
      startLead = target;
    },

    // A new link starts from a fresh buffer as well.
    relink() { this.reset(); },

    get playing() { return playing; },
    bufferedSeconds() {
      return context && scheduling ? Math.max(0, nextFrame / RATE - context.currentTime) : 0;
    },
    firstSoundTime() { return firstStart; },
  };
}
