// What the page adds to an engine's reported output latency, engine by engine.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const source = readFileSync(new URL('../../src/service/pages/listener/listen-output.js', import.meta.url), 'utf8');
const { unreportedOutputLatency } = await import(`data:text/javascript,${encodeURIComponent(source)}`);

const AGENTS = {
  webkitgtk: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15',
  wpe: 'Mozilla/5.0 (Linux; aarch64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 WPE',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1',
  android: 'Mozilla/5.0 (Linux; Android 14; SM-G991B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36',
  chromium: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36',
  firefox: 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0',
};

test('WebKit on Linux that reports no latency gets its GStreamer output\'s delay added, Gecko half a render quantum', () => {
  const cases = [
    ['webkitgtk', 0, 0.070],
    ['webkitgtk', undefined, 0.070],
    ['wpe', 0, 0.070],
    // A later WebKitGTK that reports its output counts the buffer in it already.
    ['webkitgtk', 0.062, 0],
    ['iphone', 0, 0],
    ['android', 0, 0],
    ['chromium', 0, 0],
    ['firefox', 0, 64 / 48000],
    ['firefox', 0.016, 64 / 48000],
  ];
  for (const [agent, reported, added] of cases) {
    assert.equal(unreportedOutputLatency(AGENTS[agent])(reported), added, `${agent} reporting ${reported}`);
  }
});
