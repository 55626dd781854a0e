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

  // Eight chunks came over the last 160 ms, before the output ran; then it runs, at 1 s on
  // its own clock, and the next chunk comes.
  const now = performance.now();
  for (let k = 0; k < 8; k += 1) player.push(CHUNK, k, (now - 160 + 20 * k) * 1000);
  assert.equal(context.starts.length, 0);
  context.state = 'running';
  context.currentTime = 1;
  player.push(CHUNK, 8, now * 1000);

  // Chunk 0 was due 10 ms ago and is let go; chunk 1 is due about now, just inside or just
  // outside the start margin. The rest play back to back, from 10 to 30 ms after the output
  // ran, not the room's delay after it.
  const starts = context.starts;
  assert.ok(starts.length === 7 || starts.length === 8, `started ${starts.length} chunks`);
  assert.ok(starts[0] >= 1.009 && starts[0] < 1.035, `the first sound starts at ${starts[0]}`);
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
