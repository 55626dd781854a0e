// The socket to the sender: the format check, retries with back-off, and telling a
// refused token from a sender that is away. A timed link asks for the timed stream
// (docs/listener-protocol.md): each chunk behind a header with its sequence and capture
// time, time replies and reports as text. A link that asks for Opus asks for the timed
// stream too, which alone carries it.
export const RATE = 48000;
export const CHANNELS = 2;
const FORMAT = { type: 'format', codec: 'pcm_f32le', sampleRate: RATE, channels: CHANNELS };
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 5000;
// While the page plays, someone is listening to the silence: a link back after a cut of
// any length is found within a second.
const RETRY_PLAYING_MAX_MS = 1000;
// A timed stream answers a time request every second even while the source is paused:
// nothing at all for this long is a connection that died without a close, as one does
// when the Wi-Fi drops. While the page plays, everything that late is too late to be
// heard anyway, and a fresh connection is back sooner than TCP's own retries.
const SILENT_LINK_MS = 5000;
const SILENT_PLAYING_MS = 2000;

// The sender answers with the codec asked for, or with PCM.
function isFormat(text, codec) {
  try {
    const message = JSON.parse(text);
    if (codec && message.codec === codec) message.codec = FORMAT.codec;
    return Object.keys(FORMAT).every((key) => message[key] === FORMAT[key]);
  } catch (e) {
    return false;
  }
}

// The header's fields, and the payload behind it (a view of the message, which is its
// own); null for a message too short for one.
function parseTimed(message) {
  if (message.byteLength < 16) return null;
  const view = new DataView(message);
  const headerBytes = view.getUint8(0);
  if (headerBytes < 16 || headerBytes > message.byteLength) return null;
  return {
    sequence: view.getUint32(4, true),
    // Its two halves rather than a BigInt per message: exact below 2^53 us, 285 years.
    captureUs: view.getInt32(12, true) * 2 ** 32 + view.getUint32(8, true),
    payload: new Uint8Array(message, headerBytes),
  };
}

// Events: onOpen(format) once the format is known, onChunk(Uint8Array, sequence,
// captureUs; both undefined on a plain stream), onTime(reply, receivedMs) for a time reply,
// onDelay(plan) for the room's delay plan, onRetry(seconds) when the link
// dropped and waits, onConnecting(), onRefused('wrong-token' | 'unsupported').
// With `timed` the stream is asked for with its timing, and after useCodec('opus') in that
// codec; a sender that does not know them answers with the plain stream or PCM, which
// onOpen's format then says.
export function createLink(token, events, timed = false) {
  let codec = '';
  let socket = null;
  let wanted = false;
  let retryDelay = RETRY_FIRST_MS;
  let retryTimer = 0;
  let retryAtMs = 0;
  let playing = false;
  let refusals = 0;  // sockets refused in a row while the sender answered
  const counters = { reconnects: 0 };

  function connect() {
    retryTimer = 0;
    if (!wanted) return;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const query = `token=${encodeURIComponent(token)}${timed || codec ? '&timing=1' : ''}${codec ? `&codec=${codec}` : ''}`;
    const ws = new WebSocket(`${scheme}//${location.host}/ws?${query}`);
    ws.binaryType = 'arraybuffer';
    socket = ws;
    let opened = false;
    let formatSeen = false;
    let timing = false;
    let lastMessageMs = performance.now();
    const watchdog = setInterval(() => {
      if (ws !== socket) {
        clearInterval(watchdog);
      } else if (timing && performance.now() - lastMessageMs > (playing ? SILENT_PLAYING_MS : SILENT_LINK_MS)) {
        clearInterval(watchdog);
        socket = null;
        ws.close();
        if (wanted) scheduleRetry();
      }
    }, 250);
    ws.onopen = () => { opened = true; };
    ws.onmessage = (event) => {
      if (ws !== socket) return;
      lastMessageMs = performance.now();
      if (!formatSeen) {
        if (typeof event.data !== 'string' || !isFormat(event.data, codec)) {
          close();
          events.onRefused('unsupported');
          return;
        }
        formatSeen = true;
        retryDelay = RETRY_FIRST_MS;
        refusals = 0;
        const format = JSON.parse(event.data);
        timing = format.timing === 1;
        events.onOpen(format);
        return;
      }
      if (!(event.data instanceof ArrayBuffer)) {
        if (timing) readText(event.data, performance.now());
      } else if (!timing) {
        events.onChunk(new Uint8Array(event.data));
      } else {
        const chunk = parseTimed(event.data);
        if (chunk) events.onChunk(chunk.payload, chunk.sequence, chunk.captureUs);
      }
    };
    ws.onclose = () => {
      if (ws !== socket) return;
      socket = null;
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
          close();
          events.onRefused('wrong-token');
        } else {
          scheduleRetry();
        }
      }, () => {
        refusals = 0;
        if (wanted && !socket) scheduleRetry();
      });
    };
  }

  function readText(text, receivedMs) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message && message.type === 'time' && events.onTime) events.onTime(message, receivedMs);
    if (message && message.type === 'delay' && events.onDelay) events.onDelay(message);
  }

  // Sends a message on the open stream; false when there is none.
  function send(message) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return false;
    socket.send(JSON.stringify(message));
    return true;
  }

  function scheduleRetry() {
    counters.reconnects += 1;
    const delay = Math.min(retryDelay, playing ? RETRY_PLAYING_MAX_MS : RETRY_MAX_MS);
    events.onRetry(delay / 1000);
    retryIn(delay);
    retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
  }

  function retryIn(delay) {
    clearTimeout(retryTimer);
    retryAtMs = performance.now() + delay;
    retryTimer = setTimeout(() => {
      events.onConnecting();
      connect();
    }, delay);
  }

  function open() {
    if (wanted) return;
    wanted = true;
    retryDelay = RETRY_FIRST_MS;
    refusals = 0;
    events.onConnecting();
    connect();
  }

  function close() {
    wanted = false;
    clearTimeout(retryTimer);
    retryTimer = 0;
    if (socket) {
      const ws = socket;
      socket = null;
      ws.close();
    }
  }

  return {
    open,
    close,
    send,
    // Retries come sooner while the page plays; a retry already waiting is brought forward.
    setPlaying(on) {
      playing = on;
      if (on && retryTimer && retryAtMs - performance.now() > RETRY_PLAYING_MAX_MS) retryIn(RETRY_PLAYING_MAX_MS);
    },
    // The codec asked for from the next connection on.
    useCodec(name) { codec = name; },
    counters,
    get wanted() { return wanted; },
    get streaming() { return socket !== null && socket.readyState === WebSocket.OPEN; },
  };
}
