// Plays the sender's /ws stream in a browser that is not a secure context: plain
// AudioBufferSourceNodes on one AudioContext, no worklet, no decoder.
'use strict';

(() => {
  const RATE = 48000;
  const CHANNELS = 2;
  // A 20 ms chunk is 960 frames; the jitter buffer is counted in seconds of context time.
  const START_BUFFER = 0.070;
  const MIN_BUFFER = 0.050;
  const MAX_BUFFER = 0.400;
  const GROW_ON_UNDERRUN = 0.020;
  const SHRINK_STEP = 0.005;
  const STEADY_FOR_MS = 10000;
  // Beyond this the buffer is corrected by single frames, at most 4 a chunk (0.4 % speed).
  const DRIFT_BAND = 0.010;
  const MAX_ADJUST_FRAMES = 4;
  const SKIP_ABOVE = 0.040;
  // A gap this long means the sender paused its source, not that we ran dry.
  const PAUSE_GAP = 1.0;
  const RETRY_FIRST_MS = 500;
  const RETRY_MAX_MS = 5000;
  const FORMAT = { type: 'format', codec: 'pcm_f32le', sampleRate: RATE, channels: CHANNELS };

  const byId = (id) => document.getElementById(id);
  const ui = {
    play: byId('play'), volume: byId('volume'), state: byId('state'),
    buffer: byId('buffer'), underruns: byId('underruns'), played: byId('played'),
  };

  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';

  // Counters the page shows; the benchmark reads the latency histogram (1 ms bins).
  const stats = {
    chunks: 0, underruns: 0, dropped: 0, framesDropped: 0, framesRepeated: 0, reconnects: 0,
    latencyMs: new Uint32Array(1000), targetMs: START_BUFFER * 1000,
  };
  window.loudnestListener = { stats };

  let context = null;
  let gain = null;
  let socket = null;
  let wanted = false;          // the user asked for sound
  let retryDelay = RETRY_FIRST_MS;
  let retryTimer = 0;
  let refusals = 0;            // sockets refused in a row while the sender answered

  // The jitter buffer's schedule, in context seconds.
  let nextTime = 0;
  let scheduling = false;
  let target = START_BUFFER;
  let average = START_BUFFER;
  let lastUnderrunAt = 0;
  let lastShrinkAt = 0;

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
    const buffered = context && scheduling ? Math.max(0, nextTime - context.currentTime) : 0;
    setText(ui.buffer, String(Math.round(buffered * 1000)));
    setText(ui.underruns, String(stats.underruns));
    setText(ui.played, String(stats.chunks));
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
    gain = created.createGain();
    gain.gain.value = Number(ui.volume.value);
    gain.connect(created.destination);
    created.onstatechange = () => {
      if (created !== context || !wanted) return;
      if (created.state === 'running') {
        if (socket && socket.readyState === WebSocket.OPEN) show('playing', '재생 중');
        return;
      }
      // A call, the lock screen or another app took the audio: wait for a tap.
      scheduling = false;
      show('interrupted', '소리가 일시 중지되었습니다. 재생 버튼을 눌러 다시 시작하세요.');
      setButton(false, '다시 재생');
    };
    // A silent frame inside the tap unlocks output on browsers that want a started node.
    const unlock = created.createBufferSource();
    unlock.buffer = created.createBuffer(1, 1, RATE);
    unlock.connect(created.destination);
    unlock.start();
    return created;
  }

  // Inside the tap: the only moment a browser lets audio start.
  async function wakeAudio() {
    if (navigator.audioSession) {
      // Without it the iPhone's silent switch mutes Web Audio.
      try { navigator.audioSession.type = 'playback'; } catch (e) { /* older WebKit */ }
    }
    if (!context) context = createContext();
    try {
      await context.resume();
    } catch (e) { /* handled below */ }
    if (context.state !== 'running') {
      // An interrupted context that refuses to resume is replaced, once, still inside the tap.
      try { await context.close(); } catch (e) { /* already closed */ }
      context = createContext();
      await context.resume();
    }
  }

  function recordLatency(seconds) {
    const bin = Math.min(stats.latencyMs.length - 1, Math.max(0, Math.round(seconds * 1000)));
    stats.latencyMs[bin] += 1;
  }

  function adaptTarget(nowMs) {
    if (nowMs - lastUnderrunAt >= STEADY_FOR_MS && nowMs - lastShrinkAt >= STEADY_FOR_MS && target > MIN_BUFFER) {
      target = Math.max(MIN_BUFFER, target - SHRINK_STEP);
      lastShrinkAt = nowMs;
    }
    stats.targetMs = Math.round(target * 1000);
  }

  function playChunk(bytes) {
    if (!context || context.state !== 'running' || bytes.byteLength % (4 * CHANNELS) !== 0) return;
    const samples = new Float32Array(bytes);
    const frames = samples.length / CHANNELS;
    if (frames === 0) return;
    const now = context.currentTime;
    const nowMs = performance.now();
    stats.contextTime = now;
    stats.wallMs = nowMs;

    if (!scheduling || nextTime < now) {
      if (scheduling && now - nextTime < PAUSE_GAP) {
        stats.underruns += 1;
        target = Math.min(MAX_BUFFER, target + GROW_ON_UNDERRUN);
        lastUnderrunAt = nowMs;
      }
      scheduling = true;
      nextTime = now + target;
      average = target;
    }
    adaptTarget(nowMs);

    const buffered = nextTime - now;
    recordLatency(buffered);
    // Far too much queued (the output stalled, or started late): skip a chunk rather
    // than stay late for minutes while single frames catch up.
    if (buffered > target + SKIP_ABOVE) {
      stats.dropped += 1;
      return;
    }
    average += (buffered - average) * 0.02;
    // Frames to drop (positive) or repeat (negative), one per band width off target,
    // each a single frame spread across the chunk.
    const off = average - target;
    const adjust = Math.abs(off) <= DRIFT_BAND ? 0
      : Math.sign(off) * Math.min(MAX_ADJUST_FRAMES, Math.floor(Math.abs(off) / DRIFT_BAND));
    const length = frames - adjust;
    if (adjust > 0) stats.framesDropped += adjust;
    if (adjust < 0) stats.framesRepeated -= adjust;

    const buffer = context.createBuffer(CHANNELS, length, RATE);
    for (let channel = 0; channel < CHANNELS; channel += 1) {
      const out = buffer.getChannelData(channel);
      for (let i = 0; i < length; i += 1) {
        const from = Math.min(frames - 1, Math.floor(i * frames / length));
        out[i] = samples[from * CHANNELS + channel];
      }
    }
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(gain);
    node.start(nextTime);
    nextTime += length / RATE;
    stats.chunks += 1;
  }

  // --- connection --------------------------------------------------------------

  function isFormat(text) {
    try {
      const message = JSON.parse(text);
      return Object.keys(FORMAT).every((key) => message[key] === FORMAT[key]);
    } catch (e) {
      return false;
    }
  }

  function connect() {
    retryTimer = 0;
    if (!wanted) return;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(`${scheme}//${location.host}/ws?token=${encodeURIComponent(token)}`);
    ws.binaryType = 'arraybuffer';
    socket = ws;
    let opened = false;
    let formatSeen = false;
    ws.onopen = () => { opened = true; };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      if (!formatSeen) {
        if (typeof event.data !== 'string' || !isFormat(event.data)) {
          stop('unsupported', '지원하지 않는 오디오 형식입니다. 컴퓨터의 PC Loudnest Sender를 업데이트하세요.');
          return;
        }
        formatSeen = true;
        retryDelay = RETRY_FIRST_MS;
        refusals = 0;
        scheduling = false;
        if (context && context.state === 'running') show('playing', '재생 중');
        return;
      }
      if (event.data instanceof ArrayBuffer) playChunk(event.data);
    };
    ws.onclose = () => {
      if (ws !== socket) return;
      socket = null;
      scheduling = false;
      if (!wanted) return;
      if (opened) {
        scheduleRetry();
        return;
      }
      // The browser hides the handshake's status: a sender that answers while refusing
      // the socket, twice in a row, has refused the token. Once could be a sender that
      // came back between the socket and the check.
      fetch('/health', { cache: 'no-store' }).then((reply) => {
        if (!wanted || socket) return;
        refusals = reply.ok ? refusals + 1 : 0;
        if (refusals >= 2) {
          stop('wrong-token', '토큰이 올바르지 않습니다. 컴퓨터 화면의 "브라우저로 듣기" QR 코드를 다시 스캔하세요.');
        } else {
          scheduleRetry();
        }
      }, () => {
        refusals = 0;
        if (wanted && !socket) scheduleRetry();
      });
    };
  }

  function scheduleRetry() {
    const seconds = (retryDelay / 1000).toFixed(1);
    show('reconnecting', `연결이 끊겼습니다. ${seconds}초 후 다시 연결합니다…`);
    stats.reconnects += 1;
    retryTimer = setTimeout(() => {
      show('connecting', '다시 연결하는 중…');
      connect();
    }, retryDelay);
    retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
  }

  function closeSocket() {
    clearTimeout(retryTimer);
    retryTimer = 0;
    if (socket) {
      const ws = socket;
      socket = null;
      ws.close();
    }
    scheduling = false;
  }

  function stop(state, text) {
    wanted = false;
    closeSocket();
    if (context && context.state === 'running') context.suspend();
    show(state, text);
    setButton(false, '재생');
  }

  // --- controls ----------------------------------------------------------------

  async function onTap() {
    if (wanted && context && context.state === 'running') {
      stop('stopped', '정지했습니다. 재생 버튼을 누르면 다시 연결합니다.');
      return;
    }
    try {
      await wakeAudio();
    } catch (e) {
      show('unsupported', '이 브라우저에서는 소리를 재생할 수 없습니다.');
      return;
    }
    setButton(true, '정지');
    if (wanted && (socket || retryTimer)) {
      show(socket && socket.readyState === WebSocket.OPEN ? 'playing' : 'connecting',
        socket && socket.readyState === WebSocket.OPEN ? '재생 중' : '연결하는 중…');
      return;
    }
    wanted = true;
    retryDelay = RETRY_FIRST_MS;
    refusals = 0;
    show('connecting', '연결하는 중…');
    connect();
  }

  ui.volume.addEventListener('input', () => {
    if (gain) gain.gain.value = Number(ui.volume.value);
  });

  if (!token) {
    ui.play.disabled = true;
    show('no-token', '주소에 토큰이 없습니다. 컴퓨터 화면의 "브라우저로 듣기" QR 코드로 이 페이지를 여세요.');
  } else if (!(window.AudioContext || window.webkitAudioContext) || !window.WebSocket) {
    ui.play.disabled = true;
    show('unsupported', '이 브라우저는 Web Audio를 지원하지 않습니다.');
  } else {
    ui.play.addEventListener('click', onTap);
  }
  setInterval(refreshCounters, 500);
})();
