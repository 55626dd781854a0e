// Plays the timed stream so that every phone in the room sounds together: the first frame
// of each chunk is heard at its capture time plus the room's delay D, on the sender's
// clock. The sender's clock is mapped to this page's (listen-clock.js), the page's to the
// AudioContext's through the context's output timestamp, which counts the output latency
// in Chromium; without one, or with one that does not count it (Firefox's), the output and
// base latencies are read at every chunk (they change during playback) and taken off by
// hand, with what the engine leaves out of them (listen-output.js). Either reading pairs a
// context time that moves in whole render callbacks with a page time taken a little after:
// each pair can only be late, by up to a callback (several milliseconds, in a sawtooth), so
// the mapping is the earliest of the last second's pairs, but for a rare reading that is
// early. Gecko's page clock is too coarse for that, and its context clock runs ahead of its
// output by a changing part of a quantum: its mapping is fitted through readings taken as
// its clock steps (listen-step-mapping.js), a few in a row every two seconds or so.
//
// Chunks are laid back to back; where they drift from their instants a playback-rate trim
// of at most 0.05 % (more in the first seconds of play) brings them back smoothly, and only
// an error past a few milliseconds (a stall, a new clock estimate) moves the schedule at once.
//
// D is the room's (listen-clock.js): where it steps up every page jumps at the same chunk,
// leaving one gap as long as the raise; where it falls every page plays as much fast as it
// falls (0.15 %), so that with the trim the pitch moves by 0.2 % at most.
//
// A capture time says when the chunk's first frame was captured, reckoned by the sender
// from when the chunk entered its ring; the capture and the sender's own scheduling can
// only delay that: a few milliseconds, and a few hundred when the computer is busy and its
// capture stalls. The sequence numbers are the stream's own
// timeline (a chunk every 20 ms of sound), so the capture times only anchor it: chunk k
// plays at the earliest of the last few seconds' (capture time - k x 20 ms), plus k x 20 ms,
// plus D. Every listener reads the same capture times, so all keep to one timeline.
import { CHANNELS, RATE } from './listen-link.js';
import { keepsFirstOutputLatency, unreportedOutputLatency } from './listen-output.js';
import { createResampler, scheduleChunk } from './listen-resampler.js';
import { StepMapping } from './listen-step-mapping.js';
import { RollingWindow } from './listen-window.js';

const CHUNK_FRAMES = 960;
// A chunk is started no sooner than this ahead of the context's clock.
const START_MARGIN = 0.010;
const CHUNK_MS = 20;
// The chunks whose capture times anchor the timeline: a few seconds' worth.
const ANCHOR_CHUNKS = 150;
// The error is the median of the last ERROR_CHUNKS chunks' errors, taken out over
// TRIM_TIME seconds.
const ERROR_CHUNKS = 50;
const ERROR_MIN_CHUNKS = 10;
const TRIM_TIME = 2.0;
const MAX_TRIM = 0.0005;
// For the first seconds of an output's play, what the schedule rests on is still settling
// (a sender's first capture times step by a millisecond as its sound server's fragments
// settle; an output's clock can still be finding its pace), and a page that started then
// took ten seconds at 0.05 % to come back: the trim may go as far as the room's fall may
// move the pitch, 0.2 % with that fall.
const EARLY_TRIM_MS = 10000;
const MAX_EARLY_PITCH = 0.002;
// Past this the schedule jumps instead.
const RESYNC_ERROR = 0.004;
// A late chunk keeps the page's "cannot hold the delay" notice up this long.
const LATE_HOLD_MS = 3000;
// Play does not start with a late chunk (a backlog from before the tap, say) unless
// nothing but late chunks came for this long: then this listener cannot hold D at all,
// and plays as early as it can, saying so.
const LATE_START_GRACE_MS = 1000;
// What the first moments of play say of this listener's need is not heard: the sender's
// clock is still being learnt and the output's clock still settling (WebKit's stalls, then
// leaps). Counted, a listener's start would raise the whole room's delay for minutes.
const SETTLE_MS = 1500;
// What is kept while the output starts: a second, past the longest room delay's ceiling.
const KEPT_CHUNKS = 50;
// A context said to be running can render its first quanta and then stand, until its
// engine's output starts (headless Chromium's first page: 10.7 ms, then 1.3 s still). Read
// meanwhile, its clock says nothing of when a frame is heard: the first chunks played that
// much late, and the mapping, kept from those readings, kept the next second's a hundred
// milliseconds off. The output counts as started once its clock has run this far.
const OUTPUT_RUN_MS = 40;
// The output clock's readings that make the mapping: about a second's worth. Now and then
// one reads several milliseconds early (Chromium's, a few times in five minutes); the
// earliest this many are passed over, or one such reading would move the whole schedule
// for a second and the trim would take ten more to bring it back.
const MAPPING_READINGS = 50;
const MAPPING_OUTLIERS = 2;
// A reading this far below the mapping is no outlier: the output's clock leapt ahead
// (WebKit's does, once, as its output starts), and the readings before it are of a clock
// that no longer runs. Kept, they would make the next chunks look late by the leap, and
// the room would take that for this listener's need.
const CLOCK_LEAP_MS = 20;
// A gap this long means the sender paused its source, not that we ran dry.
const PAUSE_GAP = 1.0;
// The room delay this listener could have held is reckoned over about this many chunks.
const HEADROOM_CHUNKS = 500;
// D moving by more than this from one chunk to the next is a step, not a slope.
const DELAY_STEP_MS = 1;
// A timestamp whose frame trails the rendered one by more than this is no output's: the
// engine's output clock is not usable (WebKit's, seconds behind), nor is one whose
// context time stands while currentTime runs on for STALL_SECONDS.
const UNUSABLE_LAG_MS = 1000;
const STALL_SECONDS = 0.5;
// Nor is one whose page time runs off the page's own pace over this long (WebKit's runs at
// twice it, and trusted until its lag grew past a second, it made a joining page's first
// second late): a pace is read within a render callback or two either way.
const PACE_WINDOW_MS = 200;
const PACE_TOLERANCE = 0.25;
// An engine that keeps its first reading of the output latency (Gecko's) has it read just
// after its clock steps; its clock is read at this many steps in a row (a cycle of its quanta
// against its output's requests, where they are 5 ms apart), for at most this long, every so
// often: at an unsteady interval, so that the readings do not keep to the cycle's same phases.
const STEP_BURST = 8;
const STEP_BURST_MAX_MS = 100;
const STEP_BURST_EVERY_MS = 1500;
const STEP_BURST_JITTER_MS = 1000;
// Until the readings span long enough for a line, each burst is the mapping, and they come
// this often: an output's clock can run a millisecond a second apart from the page's.
const STEP_BURST_FIRST_EVERY_MS = 300;
const STEP_BURST_FIRST_JITTER_MS = 200;

export function createRoomPlayer(stats, clock, room) {
  const resampler = createResampler(CHANNELS, CHUNK_FRAMES);
  const unreported = unreportedOutputLatency(navigator.userAgent);
  const latencyKept = keepsFirstOutputLatency(navigator.userAgent);
  let context = null;
  let destination = null;
  let playing = false;
  let codecDelayMs = 0;      // how much later than its PCM decoded Opus comes out
  let lastDelayMs = null;    // D of the last chunk scheduled
  let trimMs = 0;            // the listener's own speaker delay, played that much earlier
  let scheduling = false;
  let nextTime = 0;          // context time where the next chunk starts
  const offs = new RollingWindow(ERROR_CHUNKS);  // the last chunks' start minus where they should start, seconds
  let error = 0;             // their median
  let firstSequence = null;  // the timeline's chunk 0
  const anchors = new RollingWindow(ANCHOR_CHUNKS);  // capture ms minus the chunk's place on the timeline
  let lastArrivalMs = 0;
  let lastSequence = null;
  let step = 1;
  let lastLateMs = -Infinity;
  let lateSinceMs = null;    // the first of a run of late chunks while not playing
  let firstStart = null;
  let playedSinceMs = null;  // when this output's play started
  const mappings = new RollingWindow(MAPPING_READINGS);  // page ms minus context ms at one moment, one per chunk
  let mapping = null;        // the one taken from them
  const lags = new RollingWindow(MAPPING_READINGS);  // the rendered frame minus the heard one, ms, one per chunk
  const needs = new RollingWindow(HEADROOM_CHUNKS);  // the D each chunk would have needed to be in time, ms
  let stampUsable = true;    // the output timestamp can be trusted
  let stampSeen = null;      // the last timestamp's context time, and the currentTime it changed at
  let stampFirst = null;     // the first timestamp's page time, and the page's clock then
  let kept = [];             // the newest chunks while the output or the clock is not ready
  let clockFrom = null;      // the context's time at the first chunk since the output started
  let clockRuns = false;     // and whether it has run on from there
  let latencyRead = !latencyKept;  // the output latency has had the reading that is kept
  let latencyReading = null;       // the context whose clock is being read at its steps
  const steps = latencyKept ? new StepMapping() : null;  // Gecko's mapping, from those readings

  Object.assign(stats, { late: 0, skipped: 0, resyncs: 0, resyncCauses: {}, syncErrorMs: null, outputLatencyMs: 0, outputStamp: 'unread' });

  function outputLatency() {
    const reported = context.outputLatency || 0;
    return reported + unreported(reported) + (context.baseLatency || 0);
  }

  // Gecko reads its output latency once, from the sound server, and keeps it: the sound
  // buffered there, which shrinks through each render callback as it plays and grows at the
  // next. Read at a moment chosen by the network (a chunk's arrival), it was short by up to
  // a callback, differently at each start, and the page played late by as much for as long
  // as it lived. Read just after the context's clock steps, it holds all of the callback
  // just handed over, which is what the clock's readings pair with. The same watch reads the
  // clock at its steps for the mapping, a few steps at a time, for as long as this context
  // plays.
  function readAtSteps() {
    if (latencyReading === context) return;
    const watched = context;
    latencyReading = watched;
    const channel = new MessageChannel();
    let latencyTaken = false;
    let from = 0;
    let untilMs = 0;
    let seen = 0;
    const burst = () => {
      from = watched.currentTime;
      untilMs = performance.now() + STEP_BURST_MAX_MS;
      seen = 0;
      channel.port2.postMessage(0);
    };
    const takeLatency = () => {
      latencyTaken = true;
      stats.outputLatencyMs = outputLatency() * 1000;
    };
    channel.port1.onmessage = () => {
      // Not read while the output stands: the next chunk to play starts a watch again.
      if (watched !== context || !playing || watched.state !== 'running') {
        channel.port1.close();
        if (latencyReading === watched) latencyReading = null;
        return;
      }
      const nowMs = performance.now();
      if (watched.currentTime !== from) {
        from = watched.currentTime;
        seen += 1;
        steps.push(nowMs, nowMs - from * 1000);
        if (!latencyTaken) takeLatency();
      }
      if (seen < STEP_BURST && nowMs < untilMs) {
        channel.port2.postMessage(0);
        return;
      }
      // A clock that did not step has its latency read all the same, and no mapping of its own.
      if (!latencyTaken) takeLatency();
      latencyRead = true;
      setTimeout(burst, steps.fitted
        ? STEP_BURST_EVERY_MS + Math.random() * STEP_BURST_JITTER_MS
        : STEP_BURST_FIRST_EVERY_MS + Math.random() * STEP_BURST_FIRST_JITTER_MS);
    };
    burst();
  }

  function outputRuns() {
    if (!clockRuns && clockFrom === null) clockFrom = context.currentTime;
    else if (!clockRuns) clockRuns = (context.currentTime - clockFrom) * 1000 >= OUTPUT_RUN_MS;
    return clockRuns;
  }

  // Whether the output timestamp still looks like one: a lag no output has, a page time
  // off the page's pace, or a context time that stands while the clock runs; it is given up
  // until the output changes.
  function checkStamp(stamp, nowMs) {
    const lagMs = context.currentTime * 1000 - stamp.contextTime * 1000 - (nowMs - stamp.performanceTime);
    if (!stampSeen || stampSeen.contextTime !== stamp.contextTime) {
      stampSeen = { contextTime: stamp.contextTime, currentTime: context.currentTime };
    }
    if (!stampFirst) stampFirst = { performanceTime: stamp.performanceTime, nowMs };
    const spanMs = nowMs - stampFirst.nowMs;
    const offPace = spanMs >= PACE_WINDOW_MS
      && Math.abs((stamp.performanceTime - stampFirst.performanceTime) / spanMs - 1) > PACE_TOLERANCE;
    const stalled = context.currentTime - stampSeen.currentTime > STALL_SECONDS;
    if (lagMs > UNUSABLE_LAG_MS || offPace || stalled) {
      stampUsable = false;
      stats.outputStamp = 'unusable';
      stats.stampLagMs = lagMs;
      mappings.clear();
      mapping = null;
      lags.clear();
    }
    return stampUsable;
  }

  // The context time at which a frame must start to be heard at `pageMs`.
  function contextTimeFor(pageMs) {
    if (steps && steps.ready) {
      stats.outputStamp = 'steps';
      return (pageMs - steps.at(performance.now())) / 1000 - outputLatency();
    }
    const stamp = stampUsable && typeof context.getOutputTimestamp === 'function' ? context.getOutputTimestamp() : null;
    const nowMs = performance.now();
    const timed = stamp && stamp.performanceTime > 0 && checkStamp(stamp, nowMs);
    if (timed) stats.outputStamp = 'used';
    else if (stampUsable) stats.outputStamp = 'none';
    const reading = timed ? stamp.performanceTime - stamp.contextTime * 1000 : nowMs - context.currentTime * 1000;
    if (mapping !== null && reading < mapping - CLOCK_LEAP_MS) mappings.clear();
    mappings.push(reading);
    mapping = mappings.smallest(mappings.length > MAPPING_OUTLIERS ? MAPPING_OUTLIERS : 0);
    if (!timed) return (pageMs - mapping) / 1000 - outputLatency();
    // How far the frame heard now trails the one being rendered: about the output latency,
    // where the timestamp counts it (Chromium's). Firefox's stands at the frame being
    // rendered (a lag of 0) and leaves the latencies to the page, as without a timestamp.
    lags.push(context.currentTime * 1000 - stamp.contextTime * 1000 - (nowMs - stamp.performanceTime));
    stats.stampLagMs = lags.median();
    const uncounted = stats.stampLagMs < outputLatency() * 1000 / 2 ? outputLatency() : 0;
    return (pageMs - mapping) / 1000 - uncounted;
  }

  // Where chunk `sequence` belongs on the sender's clock, in ms.
  function timelineMs(sequence, captureUs) {
    const nowMs = performance.now();
    // The source paused (nothing came for a while): its timeline starts again.
    if (firstSequence === null || nowMs - lastArrivalMs > PAUSE_GAP * 1000) {
      firstSequence = sequence;
      anchors.clear();
    }
    lastArrivalMs = nowMs;
    const place = ((sequence - firstSequence) >>> 0) * CHUNK_MS;
    anchors.push(captureUs / 1000 - place);
    return anchors.smallest() + place;
  }

  // `held`: a chunk kept while the output started, which says nothing of what this
  // listener needs, and which is let go without a word once its instant has passed.
  function schedule(samples, sequence, captureUs, held) {
    const frames = samples.length / CHANNELS;
    const now = context.currentTime;
    const placeMs = timelineMs(sequence, captureUs);
    const delayMs = room.at(placeMs);
    const heardMs = clock.toPage(placeMs + delayMs - codecDelayMs - trimMs);
    const wanted = contextTimeFor(heardMs);
    stats.outputLatencyMs = outputLatency() * 1000;
    const earliest = now + START_MARGIN;
    if (held && wanted < earliest) return;
    const stepped = lastDelayMs !== null && Math.abs(delayMs - lastDelayMs) > DELAY_STEP_MS;
    lastDelayMs = delayMs;
    stats.delayMs = delayMs;
    if (wanted < earliest) {
      const nowMs = performance.now();
      if (!scheduling) {
        if (lateSinceMs === null) lateSinceMs = nowMs;
        if (nowMs - lateSinceMs < LATE_START_GRACE_MS) {
          stats.skipped += 1;
          return;
        }
      }
      stats.late += 1;
      lastLateMs = nowMs;
    } else {
      lateSinceMs = null;
    }
    if (playedSinceMs === null) playedSinceMs = performance.now();
    // A room delay shorter by this chunk's headroom would still have been held.
    if (!held && performance.now() - playedSinceMs >= SETTLE_MS) needs.push(delayMs - (wanted - earliest) * 1000);

    const resync = (why) => {
      stats.resyncCauses[why] = (stats.resyncCauses[why] || 0) + 1;
      if (stats.events.length >= 100) stats.events.shift();
      const tenths = (seconds) => Math.round(seconds * 10000) / 10;
      stats.events.push({ what: why, ms: Math.round(performance.now()), errorMs: tenths(error), lateMs: tenths(earliest - wanted) });
      scheduling = true;
      nextTime = Math.max(wanted, earliest);
      offs.clear();
      error = 0;
      step = 1;
      resampler.reset();
      stats.resyncs += 1;
    };
    const gap = lastSequence !== null && ((sequence - lastSequence) >>> 0) !== 1;
    lastSequence = sequence;
    if (!scheduling) {
      resync('start');
    } else if (nextTime < now) {
      if (now - nextTime < PAUSE_GAP) stats.underruns += 1;
      resync('underrun');
    } else if (gap) {
      resync('lost');
    } else if (stepped) {
      resync('delay');
    } else {
      offs.push(nextTime - wanted);
      if (offs.length >= ERROR_MIN_CHUNKS) error = offs.median();
      // A late chunk cannot be moved earlier: it stays back to back with the ones before.
      if (wanted >= earliest && offs.length >= ERROR_MIN_CHUNKS && Math.abs(error) > RESYNC_ERROR) resync(error > 0 ? 'behind' : 'ahead');
    }
    const slope = room.slope(placeMs);
    const early = performance.now() - playedSinceMs < EARLY_TRIM_MS;
    const maxTrim = early ? Math.max(MAX_TRIM, MAX_EARLY_PITCH - Math.abs(slope)) : MAX_TRIM;
    step = 1 + slope + Math.max(-maxTrim, Math.min(maxTrim, error / TRIM_TIME));
    stats.trimPpm = Math.round((step - 1) * 1e6);
    stats.syncErrorMs = Math.abs(error) * 1000 + clock.errorMs;

    const length = scheduleChunk(context, destination, resampler, samples, frames, step, nextTime, RATE);
    if (firstStart === null) firstStart = nextTime;
    nextTime += length / RATE;
    stats.chunks += 1;
  }

  return {
    attach(newContext, newDestination) {
      context = newContext;
      clockFrom = null;
      clockRuns = false;
      if (steps) steps.clear();
      destination = newDestination;
      scheduling = false;
      mappings.clear();
      mapping = null;
      needs.clear();
      lags.clear();
      firstSequence = null;
      stampUsable = true;
      stampSeen = null;
      stampFirst = null;
      playedSinceMs = null;
      latencyRead = !latencyKept;
      latencyReading = null;
    },

    // The codec's own delay, taken off the room's; and the listener's own correction.
    setCodecDelay(ms) { codecDelayMs = ms; },
    setTrim(ms) {
      trimMs = ms;
      scheduling = false;
      needs.clear();
    },

    // `samples`: a chunk's interleaved frames, its own (a view of its message, a decoder's
    // output), kept as they are while the output starts.
    push(samples, sequence, captureUs) {
      if (samples.length % CHANNELS !== 0 || samples.length === 0) return;
      // A chunk without its place in the room's timeline has no instant to be played at.
      if (!Number.isInteger(sequence) || !Number.isFinite(captureUs)) return;
      // Until the clock is known no instant can be kept; until the output runs, none heard.
      // Meanwhile the newest chunks are kept: those whose instants are still to come sound
      // as soon as the output runs, rather than a room delay later with the next chunk.
      const running = playing && context && context.state === 'running' && outputRuns();
      if (running && latencyKept) readAtSteps();
      if (!running || !clock.ready || !latencyRead) {
        kept.push({ samples, sequence, captureUs });
        if (kept.length > KEPT_CHUNKS) kept.shift();
        return;
      }
      if (kept.length > 0) {
        const held = kept;
        kept = [];
        for (const chunk of held) schedule(chunk.samples, chunk.sequence, chunk.captureUs, true);
      }
      schedule(samples, sequence, captureUs, false);
    },

    start() {
      playing = true;
      clockFrom = null;
      clockRuns = false;
      scheduling = false;
      mappings.clear();
      mapping = null;
      needs.clear();
      lags.clear();
      firstSequence = null;
      lateSinceMs = null;
      firstStart = null;
      playedSinceMs = null;
    },

    stop() {
      playing = false;
      scheduling = false;
    },

    // The output's clock changed (the context stopped or came back): nothing read stands.
    reset() {
      this.relink();
      clockFrom = null;
      clockRuns = false;
      if (steps) steps.clear();
      mappings.clear();
      mapping = null;
      lags.clear();
      stampUsable = true;
      stampSeen = null;
      stampFirst = null;
      playedSinceMs = null;
    },

    // The stream's link was replaced: the stream starts again, but the output clock's
    // readings still hold, so the first chunk back is placed as surely as the last one.
    relink() {
      scheduling = false;
      needs.clear();
      kept = [];
      firstSequence = null;
      lateSinceMs = null;
      lastSequence = null;
      lastDelayMs = null;
    },

    get playing() { return playing; },
    // Whether the output latency may be read: an engine that keeps its first reading has had it.
    get latencyRead() { return latencyRead; },
    // The shortest room delay the last chunks would all have been in time for; null before any came.
    neededMs() { return needs.length > 0 ? needs.largest() : null; },
    // D of the last chunk; null before one.
    get delayMs() { return lastDelayMs; },
    // Whether chunks came too late to be heard at their instant lately.
    get holdsDelay() { return performance.now() - lastLateMs > LATE_HOLD_MS; },
    bufferedSeconds() {
      return context && scheduling ? Math.max(0, nextTime - context.currentTime) : 0;
    },
    firstSoundTime() { return firstStart; },
  };
}
