// The listener page's resampler on its own: how far below a tone its products stay at the
// steps the page's trim uses, and that chunking and trimming leave no seam.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

// The page's scripts are plain modules served as they are, without a package around them.
const source = readFileSync(new URL('../../src/service/pages/listener/listen-resampler.js', import.meta.url), 'utf8');
const { createResampler } = await import(`data:text/javascript,${encodeURIComponent(source)}`);

const RATE = 48000;
const CHUNK = 960;
const AMPLITUDE = 0.5;
// Frames at the very start, where the tone itself starts abruptly.
const SETTLE = 64;

// Left is a sine, right a cosine of `hz`, at input frame `x` (fractional between frames).
function tone(hz, x) {
  const phase = 2 * Math.PI * hz * x / RATE;
  return [AMPLITUDE * Math.sin(phase), AMPLITUDE * Math.cos(phase)];
}

// Feeds `seconds` of the tone through a stereo resampler, chunk k holding sizes[k % n]
// frames and played at stepAt(k). Returns the output and, for each output frame, the input
// frame it stands for.
function play(hz, seconds, sizes, stepAt, resampler = createResampler(2, Math.max(...sizes))) {
  const left = [];
  const right = [];
  const at = [];
  let next = 0;
  let position = 0;
  for (let k = 0; next < seconds * RATE; k += 1) {
    const frames = sizes[k % sizes.length];
    const input = new Float32Array(2 * frames);
    for (let i = 0; i < frames; i += 1) [input[2 * i], input[2 * i + 1]] = tone(hz, next + i);
    next += frames;
    const step = stepAt(k);
    const n = resampler.process(input, frames, step);
    for (let i = 0; i < n; i += 1) {
      left.push(resampler.channel(0)[i]);
      right.push(resampler.channel(1)[i]);
      at.push(position);
      position += step;
    }
  }
  return { left, right, at };
}

// Everything in the output that is not the tone at the frames it stands for, in dB below it.
function productsDb({ left, right, at }, hz) {
  let error = 0;
  let signal = 0;
  for (let i = SETTLE; i < at.length; i += 1) {
    const [l, r] = tone(hz, at[i]);
    error += (left[i] - l) ** 2 + (right[i] - r) ** 2;
    signal += l * l + r * r;
  }
  return 10 * Math.log10(error / signal);
}

test('a tone keeps its products below -90 dB at every step the trim uses', (t) => {
  const rows = [];
  const loud = [];
  for (const step of [1, 1.0005, 0.9995, 1.01]) {
    for (const hz of [440, 5000]) {
      const db = productsDb(play(hz, 2, [CHUNK], () => step), hz);
      rows.push(`step ${step}, ${hz} Hz: ${db.toFixed(1)} dB`);
      if (!(db < -90)) loud.push(rows.at(-1));
    }
  }
  t.diagnostic(rows.join('; '));
  assert.deepEqual(loud, [], 'products above -90 dB');
});

test('at a step of exactly 1 the input comes out unchanged, frame for frame', () => {
  const out = play(440, 0.5, [CHUNK], () => 1);
  for (let i = 0; i < out.at.length; i += 1) {
    assert.equal(out.at[i], i);
    assert.equal(out.left[i], Math.fround(tone(440, i)[0]), `frame ${i}`);
  }
});

test('chunks of any size give the same output as even ones', () => {
  for (const step of [1.0005, 0.99]) {
    const even = play(5000, 0.5, [CHUNK], () => step);
    const uneven = play(5000, 0.5, [CHUNK, 1, 37, 480, 2 * CHUNK, 30, 31, 32], () => step);
    const n = Math.min(even.at.length, uneven.at.length);
    assert.ok(n > 0.49 * RATE);
    for (let i = 0; i < n; i += 1) {
      assert.ok(Math.abs(even.left[i] - uneven.left[i]) < 1e-6, `step ${step}, frame ${i}: ${even.left[i]} vs ${uneven.left[i]}`);
    }
  }
});

// As the page's trim does: untouched at first, then a step that changes a little at every
// chunk, up to the most it allows, and back.
test('a trim that starts and changes at every chunk leaves no seam', (t) => {
  const trim = (k) => (k < 50 ? 1 : 1 + Math.min(0.01, 0.0002 * (k - 50)) * Math.sign(Math.sin(k / 40)));
  const rows = [];
  for (const hz of [440, 5000]) {
    const db = productsDb(play(hz, 4, [CHUNK], trim), hz);
    rows.push(`${hz} Hz: ${db.toFixed(1)} dB`);
    assert.ok(db < -90, `${hz} Hz: products at ${db.toFixed(1)} dB`);
  }
  t.diagnostic(rows.join('; '));
});

test('after a reset the stream starts afresh', () => {
  const resampler = createResampler(2, CHUNK);
  const first = play(440, 0.1, [CHUNK], () => 1.003, resampler);
  resampler.reset();
  const again = play(440, 0.1, [CHUNK], () => 1.003, resampler);
  assert.deepEqual(again, first);
});
