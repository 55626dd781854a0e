// The rolling window against the sort it stands for: the same order statistics of the
// last `size` values at every step, through fills, wrap-arounds, ties and clears.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { RollingWindow } = await import(new URL('../../src/service/pages/listener/listen-window.js', import.meta.url));

function sortedTail(values, size) {
  return values.slice(-size).sort((a, b) => a - b);
}

test('every step reads what sorting the last values would', () => {
  // Whole numbers from a small range make ties; the others, a clock-like drift.
  const series = {
    ties: (i) => (i * 7919) % 5,
    drift: (i) => 1000 + i * 0.02 + Math.sin(i) * 3,
    negative: (i) => -((i * 104729) % 97) / 7,
  };
  for (const size of [1, 2, 5, 50]) {
    for (const [name, at] of Object.entries(series)) {
      const window = new RollingWindow(size);
      let values = [];
      for (let i = 0; i < 4 * size + 7; i += 1) {
        // A clear part-way, as a resync does.
        if (i === 2 * size + 3) {
          window.clear();
          values = [];
        }
        values.push(at(i));
        window.push(at(i));
        const sorted = sortedTail(values, size);
        const where = `${name}, size ${size}, value ${i}`;
        assert.equal(window.length, sorted.length, where);
        assert.equal(window.smallest(), sorted[0], where);
        assert.equal(window.largest(), sorted.at(-1), where);
        assert.equal(window.smallest(Math.min(2, sorted.length - 1)), sorted[Math.min(2, sorted.length - 1)], where);
        const middle = sorted.length >> 1;
        const median = sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        assert.equal(window.median(), median, where);
      }
    }
  }
});
