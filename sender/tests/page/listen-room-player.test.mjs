// The room player against a stand-in AudioContext: what it does with the chunks that came
// while the output was starting.
import assert from 'node:assert/strict';
import { test } from 'node:test';

globalThis.navigator ??= { userAgent: 'node' };
const { createRoomPlayer } = await import(new URL('../../src/service/pages/listener/listen-room-player.js', import.meta.url));

const DELAY_MS = 150;
const CHUNK = new Float32Array(960 * 2);

// An output whose clock the test sets; it records where each chunk was started.
function standInContext() {
  const starts = [];
  return {
    state: 'suspended',
    currentTime: 0,
    outputLatency: 0,
    baseLatency: 0,
    starts,
    createBuffer: (channels, length) => ({ length, copyToChannel() {} }),
    createBufferSource: () => ({ connect() {}, start(at) { starts.push(at); } }),
  };
}

test('chunks kept while the output starts sound at their instants as soon as it runs', () => {
  const stats = { events: [], chunks: 0, underruns: 0 };
  // The sender's clock is the page's; the room's delay is fixed.
  const clock = { ready: true, errorMs: 0, toPage: (ms) => ms };
  const room = { at: () => DELAY_MS, slope: () => 0 };
  const player = createRoomPlayer(stats, clock, room);
  const context = standInContext();
  player.attach(context, {});
  player.start();

  // Eight chunks came over the last 160 ms, before the output ran. Then it is said to run,
  // but its clock stands at 1 s, past its first quanta, as Chromium's can for a second
  // while its output starts: the next chunk is kept too. Then its clock runs on.
  const now = performance.now();
  for (let k = 0; k < 8; k += 1) player.push(CHUNK, k, (now - 160 + 20 * k) * 1000);
  context.state = 'running';
  context.currentTime = 1;
  player.push(CHUNK, 8, now * 1000);
  assert.equal(context.starts.length, 0);
  context.currentTime = 1.05;
  player.push(CHUNK, 9, (now + 20) * 1000);

  // Chunk 0 was due 10 ms ago and is let go; chunk 1 is due about now, just inside or just
  // outside the start margin. The rest play back to back, from 10 to 30 ms after the clock
  // ran on, not the room's delay after it.
  const starts = context.starts;
  assert.ok(starts.length === 8 || starts.length === 9, `started ${starts.length} chunks`);
  assert.ok(starts[0] >= 1.059 && starts[0] < 1.085, `the first sound starts at ${starts[0]}`);
  // Back to back: a chunk apart, the first shorter by the resampler's look-ahead.
  for (let i = 1; i < starts.length; i += 1) {
    const gap = starts[i] - starts[i - 1];
    assert.ok(gap > 0.0195 && gap < 0.0201, `chunk ${i} starts ${gap * 1000} ms after the one before`);
  }
  // The kept chunks say nothing of what this listener needs: only the chunk that came in
  // time for its instant does, with 140 ms to spare.
  assert.equal(stats.late, 0);
  assert.equal(stats.skipped, 0);
  assert.ok(player.neededMs() < 20, `needs ${player.neededMs()} ms`);
});

// A running output whose clock the test drives with the page's, which it fakes too: at
// each chunk k the page's clock reads `arrivalMs(k)` and the context's that plus `leap(k)`
// seconds. Chunk k is captured at k x 20 ms on the sender's clock, which is the page's.
function play(chunks, arrivalMs, leap = () => 0, stamp = null) {
  const stats = { events: [], chunks: 0, underruns: 0 };
  const clock = { ready: true, errorMs: 0, toPage: (ms) => ms };
  const room = { at: () => DELAY_MS, slope: () => 0 };
  const player = createRoomPlayer(stats, clock, room);
  const context = standInContext();
  context.state = 'running';
  const realPerformance = globalThis.performance;
  let nowMs = 0;
  if (stamp) context.getOutputTimestamp = () => stamp(nowMs, context.currentTime);
  Object.defineProperty(globalThis, 'performance', { value: { now: () => nowMs }, configurable: true, writable: true });
  try {
    player.attach(context, {});
    player.start();
    for (let k = 0; k < chunks; k += 1) {
      nowMs = arrivalMs(k);
      context.currentTime = 1 + nowMs / 1000 + leap(k);
      player.push(CHUNK, k, 20 * k * 1000);
    }
  } finally {
    Object.defineProperty(globalThis, 'performance', { value: realPerformance, configurable: true, writable: true });
  }
  return { stats, player, context };
}

test('an output clock that leaps ahead is followed at once, and says nothing of what the listener needs', () => {
  // Each chunk comes 30 ms after its capture, in time for the room's 150 ms with 110 ms to
  // spare; two seconds in, the output's clock leaps 100 ms ahead, as WebKit's can.
  const { stats, player, context } = play(150, (k) => 20 * k + 30, (k) => (k >= 100 ? 0.1 : 0));
  assert.equal(stats.late, 0);
  assert.ok(player.neededMs() < 60, `needs ${player.neededMs()} ms`);
  // The last starts where the leapt clock puts its instant.
  const last = context.starts[context.starts.length - 1];
  const instant = 1 + 0.1 + (149 * 20 + DELAY_MS) / 1000;
  assert.ok(Math.abs(last - instant) < 0.005, `the last chunk starts at ${last}, its instant ${instant}`);
});

test('what this listener needs is counted once its play has settled', () => {
  // [what, when chunk k comes, the need it reports: at least, at most]
  const cases = [
    // The first second's chunks come 100 ms later than the room allows (the sender's clock
    // still being learnt, say), then each comes 30 ms after its capture.
    ['late while it starts', (k) => 20 * k + (k < 50 ? 250 : 30), 30, 60],
    // Every chunk 100 ms too late: this listener needs 250 ms, and says so.
    ['late throughout', (k) => 20 * k + 250, 240, 275],
  ];
  for (const [what, arrivalMs, least, most] of cases) {
    const { player } = play(200, arrivalMs);
    const needed = player.neededMs();
    assert.ok(needed >= least && needed <= most, `${what}: needs ${needed} ms`);
  }
});

test('an output timestamp whose page time runs off the page\'s pace is soon given up', () => {
  // WebKit's: its page time runs at twice the page's clock, its context time a render
  // callback behind. Each chunk comes 30 ms after its capture, in time for 150 ms.
  const { stats, context } = play(100, (k) => 20 * k + 30, () => 0, (nowMs, currentTime) => ({
    contextTime: currentTime - 0.003,
    performanceTime: 2 * nowMs,
  }));
  assert.equal(stats.outputStamp, 'unusable');
  // From 440 ms on (the first two chunks are kept until the output's clock has run 40 ms),
  // every chunk starts at its instant, as the page's own clock places it.
  for (let k = 22; k < 100; k += 1) {
    const start = context.starts[context.starts.length - 100 + k];
    const instant = 1 + (20 * k + DELAY_MS) / 1000;
    assert.ok(Math.abs(start - instant) < 0.002, `chunk ${k} starts at ${start}, its instant ${instant}`);
  }
});

test('an engine that keeps its first reading of the output latency has it read just after its clock steps', async () => {
  // Firefox's: read while a render callback plays out, the reading is short by the part
  // already played, and the page would play late by that for as long as it lived.
  const agent = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
  Object.defineProperty(globalThis, 'navigator', {
    value: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0' },
    configurable: true,
  });
  try {
    const stats = { events: [], chunks: 0, underruns: 0 };
    const clock = { ready: true, errorMs: 0, toPage: (ms) => ms };
    const player = createRoomPlayer(stats, clock, { at: () => DELAY_MS, slope: () => 0 });
    const context = standInContext();
    const readAt = [];  // the context's clock at each reading of its latency
    Object.defineProperty(context, 'outputLatency', { get: () => { readAt.push(context.currentTime); return 0.02; } });
    context.state = 'running';
    context.currentTime = 1;
    player.attach(context, {});
    player.start();
    const now = performance.now();
    player.push(CHUNK, 0, now * 1000);
    context.currentTime = 1.05;  // its output runs
    player.push(CHUNK, 1, now * 1000);
    const tick = () => new Promise((resolve) => { setTimeout(resolve, 5); });
    await tick();
    assert.deepEqual(readAt, [], 'read before the clock stepped');
    assert.equal(context.starts.length, 0);

    context.currentTime = 1.055;  // a callback's frames handed over
    await tick();
    assert.deepEqual(readAt, [1.055]);
    // Its clock is read at the steps that follow, and then play starts: the chunks kept
    // meanwhile and the next one sound at their instants.
    for (let k = 2; k <= 8; k += 1) {
      context.currentTime = 1.05 + 0.005 * k;
      await tick();
    }
    player.push(CHUNK, 2, (now + 20) * 1000);
    assert.equal(context.starts.length, 3);
    assert.equal(stats.outputStamp, 'steps');
    player.stop();
  } finally {
    Object.defineProperty(globalThis, 'navigator', agent);
  }
});

test('a page trims harder while its play is young', () => {
  // The output's clock leaps 2 ms ahead (under a resync's 4 ms): the page is that much off
  // and trims it out, at 0.1 % in its first seconds of play, at 0.05 % once it has settled.
  const cases = [
    ['2 s into play', 100, 900, 1100],
    ['12 s into play', 600, 450, 500],
  ];
  for (const [what, leapAt, least, most] of cases) {
    const { stats } = play(leapAt + 40, (k) => 20 * k + 30, (k) => (k >= leapAt ? 0.002 : 0));
    const trim = Math.abs(stats.trimPpm);
    assert.ok(trim >= least && trim <= most, `${what}: trims ${stats.trimPpm} ppm`);
  }
});
