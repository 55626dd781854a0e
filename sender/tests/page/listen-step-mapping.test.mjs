// Gecko's mapping from the page's clock to the context's, fitted through readings taken as
// its clock steps, against an output like Gecko's under PulseAudio.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { StepMapping } = await import(new URL('../../src/service/pages/listener/listen-step-mapping.js', import.meta.url));

// A seeded stream of numbers in [0, 1), so that a failure can be run again.
function random(seed) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

test('the mapping is the mean of where the clock stands, through the quanta\'s cycle and the coarse page clock', () => {
  // The output asks for 240 frames every 5 ms of its own clock, which runs 900 ppm fast
  // against the page's; the context renders whole quanta of 128 frames, so its clock runs
  // 0 to 127 frames ahead of what was handed over, 64 on average. The page's clock reads
  // in whole milliseconds, rounded either way (Gecko's jitter).
  const rate = 48000;
  const request = 240;
  const fast = 1.0009;
  const handedMs = (k, startMs) => startMs + (k * request / rate) * 1000 / fast;  // when request k ran
  for (const seed of [1, 2, 3, 4]) {
    const next = random(seed);
    const coarse = (ms) => Math.floor(ms) + (next() < ms - Math.floor(ms) ? 1 : 0);
    const startMs = 1000 + next() * 10;
    const steps = new StepMapping();
    // Bursts of eight steps in a row, 1.5 to 2.5 s apart, as the page reads them.
    let k = 0;
    let lastK = 0;
    let lastMs = 0;
    while (handedMs(k, startMs) < 30000) {
      for (let i = 0; i < 8; i += 1, k += 1) {
        const rendered = Math.ceil((k * request) / 128) * 128;
        lastK = k;
        lastMs = handedMs(k, startMs) + 0.1;  // the page sees the step a little after
        steps.push(coarse(lastMs), coarse(lastMs) - (rendered / rate) * 1000);
      }
      k += Math.round((1500 + next() * 1000) / 5);
    }
    // Where context time 0 was handed over, as the page's clock reads it now, less the 64
    // frames the page adds for what the clock runs ahead.
    const wanted = lastMs - ((lastK * request) / rate) * 1000 - (64 / rate) * 1000;
    const error = steps.at(lastMs) - wanted;
    assert.ok(Math.abs(error) < 0.25, `seed ${seed}: the mapping is ${error.toFixed(3)} ms off`);
  }
});

test('the mapping follows the last seconds only, and has nothing to give before a reading', () => {
  const steps = new StepMapping();
  assert.equal(steps.at(0), null);
  // A clock that stepped 5 ms once (its output changed): ten seconds on, the old readings are gone.
  for (let ms = 0; ms < 30000; ms += 100) steps.push(ms, ms < 15000 ? 100 : 105);
  assert.ok(Math.abs(steps.at(30000) - 105) < 1e-9, `maps to ${steps.at(30000)}`);
  steps.clear();
  assert.equal(steps.ready, false);
});
