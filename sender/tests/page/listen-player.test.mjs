// The page's own buffer against a stand-in AudioContext whose clock keeps the page's.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { createPlayer } = await import(new URL('../../src/service/pages/listener/listen-player.js', import.meta.url));

const CHUNK = new Float32Array(960 * 2);

test('the buffer is rebuilt after a stall without the pitch moving by more than 0.2 %', () => {
  const stats = { events: [], chunks: 0, underruns: 0, dropped: 0, latencyMs: new Uint32Array(1000) };
  const player = createPlayer(stats);
  const context = {
    state: 'running',
    currentTime: 0,
    createBuffer: (channels, length) => ({ length, copyToChannel() {} }),
    createBufferSource: () => ({ connect() {}, start() {} }),
  };
  const realPerformance = globalThis.performance;
  let nowMs = 0;
  Object.defineProperty(globalThis, 'performance', { value: { now: () => nowMs }, configurable: true, writable: true });
  let steepest = 0;
  try {
    player.attach(context, {});
    player.start();
    // A chunk every 20 ms, but for one 150 ms stall after 3 s: the buffer runs dry, its
    // target grows to span the stall, and play resumes well below it.
    for (let k = 0; k < 600; k += 1) {
      nowMs = 20 * k + (k >= 150 ? 150 : 0);
      context.currentTime = nowMs / 1000;
      player.push(CHUNK);
      steepest = Math.max(steepest, Math.abs(stats.trimPpm || 0));
    }
  } finally {
    Object.defineProperty(globalThis, 'performance', { value: realPerformance, configurable: true, writable: true });
  }
  assert.equal(stats.underruns, 1);
  // It is rebuilding: playing slow, by no more than an ear can tell.
  assert.ok(stats.trimPpm < -1000, `trim ${stats.trimPpm} ppm at the end`);
  assert.ok(steepest <= 2000, `the pitch moved by ${steepest} ppm`);
});
