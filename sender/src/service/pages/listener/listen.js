// Plays the sender's /ws stream in a browser that is not a secure context: plain
// AudioBufferSourceNodes on one AudioContext, no worklet. The stream comes as Opus, a
// twentieth of PCM's bytes on the room's Wi-Fi, decoded first (listen-decoder.js) and
// played the same way; PCM where this browser has no decoder, or when asked (#codec=pcm).
// The socket opens as soon as the decoder is ready, so a tap plays what is already there.
import { RoomDelay, SenderClock, askPeriodically } from './listen-clock.js';
import { prepareOpus } from './listen-decoder.js';
import { CHANNELS, createLink, RATE } from './listen-link.js';
import { playsThroughGStreamer } from './listen-output.js';
import { createPlayer } from './listen-player.js';
import { createRoomPlayer } from './listen-room-player.js';

// Before the first tap the stream is kept this long, then the socket is closed until one.
const IDLE_LINK_MS = 60000;
const REPORT_EVERY_MS = 3000;
const STEADY_COUNTERS_MS = 5000;
// A page that needs more than the room's delay says so this soon: the room raises it.
const URGENT_REPORT_MS = 500;
const TRIM_KEY = 'loudnest.trimMs';
const MAX_TRIM_MS = 100;

const byId = (id) => document.getElementById(id);
const ui = {
  play: byId('play'), volume: byId('volume'), state: byId('state'),
  buffer: byId('buffer'), underruns: byId('underruns'), played: byId('played'),
  sync: byId('sync'), late: byId('late'), trim: byId('trim'), trimValue: byId('trim-value'),
  codec: byId('codec'),
};

const options = new URLSearchParams(location.hash.slice(1));
const token = options.get('token') || '';
// Plays in step with the other listeners, at the room's delay; sync=0 keeps the page's own
// buffer instead, for comparing.
const timed = options.get('sync') !== '0';
const askedOpus = options.get('codec') !== 'pcm';
// decoder=wasm (or webcodecs) tries that decoder alone: for comparing them on one computer.
const preferredDecoder = options.get('decoder') || '';

// Counters the page shows; tests and the benchmark read them (latency in 1 ms bins).
const stats = {
  chunks: 0, underruns: 0, dropped: 0, framesDropped: 0, framesRepeated: 0, reconnects: 0,
  latencyMs: new Uint32Array(1000), targetMs: 0, trimPpm: 0, tapToSoundMs: null, outputStartMs: null, events: [],
};
// What a harness reads: the counters, and the clocks the schedule rests on.
window.loudnestListener = {
  stats,
  get clockOffsetMs() { return clock.offsetMs; },
  get contextTime() { return context ? context.currentTime : null; },
  // Not before the room player's own reading: Gecko keeps the first.
  get outputLatencies() { return context && roomPlayer.latencyRead ? [context.outputLatency, context.baseLatency] : null; },
};
stats.decoder = 'pcm';

const clock = new SenderClock();
const plainPlayer = createPlayer(stats);
const roomDelay = new RoomDelay();
const roomPlayer = createRoomPlayer(stats, clock, roomDelay);
// The plain player until the sender's format says the stream is timed.
let player = plainPlayer;
let stopAsking = null;
let reportTimer = 0;
let lastReportMs = -Infinity;
let context = null;
let output = null;
let wanted = false;        // the user asked for sound
let idleTimer = 0;
let tapMs = 0;
let clockAtTap = 0;       // the context's time at the tap: it stands until the output runs
let countersShownMs = -Infinity;

function show(state, text) {
  ui.state.dataset.state = state;
  ui.state.textContent = text;
}

function setButton(playing, label) {
  ui.play.setAttribute('aria-pressed', String(playing));
  ui.play.textContent = label;
}

// Repainting costs more than playing: text is only touched when it changes.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function refreshCounters() {
  stats.reconnects = link.counters.reconnects;
  measureTapToSound();
  // A hidden page (a phone in a pocket) shows nothing.
  if (document.visibilityState !== 'visible') return;
  // What says that something went wrong shows at once; it seldom changes.
  setText(ui.underruns, String(stats.underruns));
  const room = player === roomPlayer;
  ui.late.hidden = !(room && wanted && roomPlayer.playing && !roomPlayer.holdsDelay);
  const synced = room && stats.syncErrorMs !== null && Number.isFinite(stats.syncErrorMs);
  ui.sync.hidden = !synced;
  // The rest moves at every chunk, and each repaint costs the browser more than a second of
  // playing does: it is shown every few seconds, and at once when play starts.
  const nowMs = performance.now();
  const unshown = ui.played.textContent === '0' || (synced && !ui.sync.textContent);
  if (nowMs - countersShownMs < STEADY_COUNTERS_MS && !unshown) return;
  countersShownMs = nowMs;
  setText(ui.buffer, String(Math.round(player.bufferedSeconds() * 1000)));
  if (synced) setText(ui.sync, `동기화 ±${stats.syncErrorMs.toFixed(1)} ms`);
  setText(ui.played, String(stats.chunks));
}

// --- the room's clock ------------------------------------------------------------

// The sender's clock stays what it was over a new link (its pairs keep), so a page that
// reconnects is placed at once; the clock drops them itself should the sender's clock jump.
function startTiming(format) {
  stopTiming();
  // Decoded Opus comes out later than the PCM it was made from by the encoder's look-ahead.
  roomPlayer.setCodecDelay((Number(format.codecDelayFrames) || 0) * 1000 / RATE);
  // The room's delay now; a room that chooses its own sends its plan right after.
  roomDelay.fixed(Number(format.delayMs) || 0);
  stopAsking = askPeriodically((t0) => link.send({ type: 'time', t0 }));
  reportTimer = setInterval(reportWhenDue, URGENT_REPORT_MS);
}

function stopTiming() {
  if (stopAsking) stopAsking();
  stopAsking = null;
  clearInterval(reportTimer);
  reportTimer = 0;
}

// Every few seconds; at once when the page cannot hold the room's delay.
function reportWhenDue() {
  const sinceMs = performance.now() - lastReportMs;
  const needed = roomPlayer.neededMs();
  const short = needed !== null && roomPlayer.delayMs !== null && needed > roomPlayer.delayMs;
  if (sinceMs >= REPORT_EVERY_MS || (short && sinceMs >= URGENT_REPORT_MS)) report();
}

// What this page believes about its playback, for the sender's list of receivers and the
// room's choice of its delay.
function report() {
  if (!roomPlayer.playing || stats.syncErrorMs === null || !Number.isFinite(stats.syncErrorMs)) return;
  lastReportMs = performance.now();
  const bounded = (ms) => Math.min(10000, Math.max(0, Math.round(ms * 10) / 10));
  const needed = roomPlayer.neededMs();
  // Kept for the benchmark too, which reads what the page reported.
  stats.neededDelayMs = needed === null ? null : bounded(needed);
  link.send({
    type: 'report',
    offsetErrorMs: bounded(stats.syncErrorMs),
    outputLatencyMs: bounded(stats.outputLatencyMs),
    underruns: stats.underruns,
    holdsDelay: roomPlayer.holdsDelay,
    // The shortest room delay it would have kept to lately: what a room with this phone needs.
    ...(stats.neededDelayMs === null ? {} : { neededDelayMs: stats.neededDelayMs }),
  });
}

function usePlayer(next) {
  if (next === player) return;
  const wasPlaying = player.playing;
  player.stop();
  player = next;
  if (wasPlaying) player.start();
}

// The listener's own speaker delay (a Bluetooth speaker's, which no browser reports),
// kept in this browser.
function loadTrim() {
  let ms = 0;
  try {
    ms = Number(localStorage.getItem(TRIM_KEY)) || 0;
  } catch (e) { /* storage refused: no trim kept */ }
  setTrim(Math.max(-MAX_TRIM_MS, Math.min(MAX_TRIM_MS, ms)));
}

function setTrim(ms) {
  ui.trim.value = String(ms);
  setText(ui.trimValue, `${ms > 0 ? '+' : ''}${ms} ms`);
  roomPlayer.setTrim(ms);
}

// When the first sample reached the speaker, and when the context's clock began to run
// after the tap, both from the context's own output clock: the clock stands still until
// the engine has started its output, which no page may do before a tap.
function measureTapToSound() {
  const first = player.firstSoundTime();
  if (stats.tapToSoundMs !== null || first === null || !context || context.state !== 'running') return;
  if (typeof context.getOutputTimestamp !== 'function') return;
  const stamp = context.getOutputTimestamp();
  if (!stamp.performanceTime || stamp.contextTime < first) return;
  stats.outputStartMs = Math.round(stamp.performanceTime - (stamp.contextTime - clockAtTap) * 1000 - tapMs);
  stats.tapToSoundMs = Math.round(stamp.performanceTime - (stamp.contextTime - first) * 1000 - tapMs);
}

// --- audio -------------------------------------------------------------------

function createContext() {
  const Context = window.AudioContext || window.webkitAudioContext;
  let created;
  try {
    // At the stream's own rate no source node resamples; the output stage does it once.
    created = new Context({ latencyHint: 'balanced', sampleRate: RATE });
  } catch (e) {
    created = new Context();
  }
  // WebKit's GStreamer output idles until a source plays; when the first chunk's did, its
  // clock stalled and leapt 60 ms at a time for a second, past the first chunks' headroom,
  // and the page began with a gap. Silence playing from the start keeps it running.
  if (playsThroughGStreamer(navigator.userAgent)) {
    const silence = created.createBufferSource();
    silence.buffer = created.createBuffer(1, 128, created.sampleRate);
    silence.loop = true;
    silence.connect(created.destination);
    silence.start();
  }
  created.onstatechange = () => {
    if (created !== context || !wanted) return;
    if (created.state === 'running') {
      if (link.streaming) show('playing', '재생 중');
      return;
    }
    // A call, the lock screen or another app took the audio: wait for a tap.
    player.reset();
    show('interrupted', '소리가 일시 중지되었습니다. 재생 버튼을 눌러 다시 시작하세요.');
    setButton(false, '다시 재생');
    setMediaState('paused');
  };
  return created;
}

// A silent frame inside the tap unlocks output on browsers that want a started node.
function unlock() {
  const node = context.createBufferSource();
  node.buffer = context.createBuffer(1, 1, RATE);
  node.connect(context.destination);
  node.start();
}

// A fresh output node: whatever the old one still had scheduled is silenced with it.
function freshOutput() {
  if (output) output.disconnect();
  output = context.createGain();
  output.gain.value = Number(ui.volume.value);
  output.connect(context.destination);
  plainPlayer.attach(context, output);
  roomPlayer.attach(context, output);
}

// Inside the tap: the only moment a browser lets audio start. Nothing here waits before
// the first chunk is scheduled, so the sound starts as soon as the output does.
function wakeAudio() {
  if (navigator.audioSession) {
    // Without it the iPhone's silent switch mutes Web Audio.
    try { navigator.audioSession.type = 'playback'; } catch (e) { /* older WebKit */ }
  }
  if (!context || context.state === 'closed') context = createContext();
  unlock();
  const resumed = context.resume();
  freshOutput();
  return resumed.then(() => {
    if (context.state === 'running') return;
    // An interrupted context that refuses to resume is replaced, once, still inside the tap.
    context.close().catch(() => {});
    context = createContext();
    clockAtTap = 0;
    unlock();
    freshOutput();
    return context.resume();
  });
}

// --- lock screen ---------------------------------------------------------------

function setMediaState(state) {
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = state;
}

function describeMedia() {
  if (!('mediaSession' in navigator) || typeof MediaMetadata === 'undefined') return;
  navigator.mediaSession.metadata = new MediaMetadata({
    title: 'PC Loudnest',
    artist: location.hostname,
    album: '브라우저로 듣기',
    artwork: [
      { src: '/listen-icon-192.png', sizes: '192x192', type: 'image/png' },
      { src: '/listen-icon-512.png', sizes: '512x512', type: 'image/png' },
    ],
  });
  const handlers = { play: () => { if (!wanted) onTap(); }, pause: () => { if (wanted) onTap(); }, stop: () => { if (wanted) onTap(); } };
  for (const [action, handler] of Object.entries(handlers)) {
    try { navigator.mediaSession.setActionHandler(action, handler); } catch (e) { /* not offered here */ }
  }
}

// Back from the background: what was scheduled before is stale, so play from a fresh
// buffer; a context the system stopped needs a tap, which the page asks for.
function onVisible() {
  if (document.visibilityState !== 'visible' || !wanted || !context) return;
  if (context.state === 'running') {
    freshOutput();
    player.reset();
    return;
  }
  context.resume().then(() => {
    if (context.state !== 'running') return;
    freshOutput();
    player.reset();
    show('playing', '재생 중');
    setButton(true, '정지');
    setMediaState('playing');
  }, () => {});
}

// --- the decoder and the link --------------------------------------------------

let decoding = false;  // this stream's chunks are Opus packets
let opus = null;
let linkHeld = true;      // until the decoder is chosen
const CODEC_TEXT = { webcodecs: 'Opus · WebCodecs', wasm: 'Opus · WebAssembly' };

// A PCM chunk's samples where they lie in its message; a header of an odd length leaves
// them unaligned for a Float32Array, and they are copied.
function pcmSamples(bytes) {
  if (bytes.byteOffset % 4 === 0) return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  return new Float32Array(bytes.slice().buffer);
}

// The link opens once the decoder is chosen and loaded, so that no packet comes before a
// decoder; a tap meanwhile starts the audio and waits for it.
function decoderChosen(decoder) {
  opus = decoder;
  if (opus) {
    stats.decoder = opus.name;
    setText(ui.codec, CODEC_TEXT[opus.name]);
    link.useCodec('opus');
  } else if (askedOpus) {
    stats.decoder = 'pcm';
    stats.opusUnavailable = true;
    setText(ui.codec, 'PCM · 이 브라우저에서 Opus를 재생할 수 없습니다');
  }
  linkHeld = false;
  if (wanted) link.open();
  else preconnect();
}

const link = createLink(token, {
  onConnecting() {
    if (wanted) show('connecting', '연결하는 중…');
  },
  onOpen(format) {
    decoding = opus !== null && format.codec === 'opus';
    if (decoding) opus.reset();
    else if (opus) setText(ui.codec, 'PCM');
    // Asked for Opus alone, the stream comes timed, but the page keeps its own buffer.
    if (format.timing === 1) {
      usePlayer(timed ? roomPlayer : plainPlayer);
      startTiming(format);
    } else {
      usePlayer(plainPlayer);
      stopTiming();
    }
    player.relink();
    if (wanted && context && context.state === 'running') show('playing', '재생 중');
  },
  onChunk(bytes, sequence, captureUs) {
    if (decoding) opus.decode(bytes, sequence, captureUs);
    else if (bytes.byteLength % (4 * CHANNELS) === 0) player.push(pcmSamples(bytes), sequence, captureUs);
  },
  onTime(reply, receivedMs) {
    clock.add(Number(reply.t0), Number(reply.t1) / 1000, Number(reply.t2) / 1000, receivedMs);
  },
  onDelay(plan) {
    roomDelay.announce(plan);
  },
  onRetry(seconds) {
    stopTiming();
    player.relink();
    if (wanted) show('reconnecting', `연결이 끊겼습니다. ${seconds.toFixed(1)}초 후 다시 연결합니다…`);
  },
  onRefused(reason) {
    stopTiming();
    stop();
    if (reason === 'wrong-token') {
      show('wrong-token', '토큰이 올바르지 않습니다. 컴퓨터 화면의 "브라우저로 듣기" QR 코드를 다시 스캔하세요.');
    } else {
      show('unsupported', '지원하지 않는 오디오 형식입니다. 컴퓨터의 PC Loudnest Sender를 업데이트하세요.');
    }
    ui.play.disabled = reason === 'wrong-token';
  },
}, timed);

// Connected before the tap, so that the tap plays at once; not forever without one.
function preconnect() {
  if (linkHeld) return;
  link.open();
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (wanted) return;
    stopTiming();
    link.close();
  }, IDLE_LINK_MS);
}

function stop() {
  wanted = false;
  link.setPlaying(false);
  player.stop();
  if (context && context.state === 'running') context.suspend();
  setButton(false, '재생');
  setMediaState('paused');
}

// --- controls ----------------------------------------------------------------

function onTap() {
  if (wanted && context && context.state === 'running') {
    stop();
    stopTiming();
    link.close();
    show('stopped', '정지했습니다. 재생 버튼을 누르면 다시 연결합니다.');
    return;
  }
  tapMs = performance.now();
  clockAtTap = context && context.state !== 'closed' ? context.currentTime : 0;
  stats.tapToSoundMs = null;
  stats.outputStartMs = null;
  wanted = true;
  link.setPlaying(true);
  let waking;
  try {
    waking = wakeAudio();
  } catch (e) {
    wanted = false;
    link.setPlaying(false);
    show('unsupported', '이 브라우저에서는 소리를 재생할 수 없습니다.');
    return;
  }
  clearTimeout(idleTimer);
  player.start();
  setButton(true, '정지');
  describeMedia();
  setMediaState('playing');
  if (!link.wanted && !linkHeld) link.open();
  show(link.streaming ? 'playing' : 'connecting', link.streaming ? '재생 중' : '연결하는 중…');
  waking.catch(() => {
    stop();
    show('unsupported', '이 브라우저에서는 소리를 재생할 수 없습니다.');
  });
}

ui.volume.addEventListener('input', () => {
  if (output) output.gain.value = Number(ui.volume.value);
});

ui.trim.addEventListener('input', () => {
  const ms = Number(ui.trim.value);
  setTrim(ms);
  try {
    localStorage.setItem(TRIM_KEY, String(ms));
  } catch (e) { /* storage refused: the trim holds for this visit */ }
});
loadTrim();

if (!token) {
  ui.play.disabled = true;
  show('no-token', '주소에 토큰이 없습니다. 컴퓨터 화면의 "브라우저로 듣기" QR 코드로 이 페이지를 여세요.');
} else if (!(window.AudioContext || window.webkitAudioContext) || !window.WebSocket) {
  ui.play.disabled = true;
  show('unsupported', '이 브라우저는 Web Audio를 지원하지 않습니다.');
} else {
  ui.play.addEventListener('click', onTap);
  document.addEventListener('visibilitychange', onVisible);
  // Made now, it waits for the tap to start; starting the browser's audio output takes
  // a second or two, which would otherwise come after the tap.
  try { context = createContext(); } catch (e) { context = null; }
  const choosing = askedOpus ? prepareOpus((pcm, sequence, captureUs) => player.push(pcm, sequence, captureUs), stats, preferredDecoder) : Promise.resolve(null);
  choosing.then(decoderChosen, () => decoderChosen(null));
}
setInterval(refreshCounters, 1000);
