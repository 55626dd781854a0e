// The socket to the sender: the format check, retries with back-off, and telling a
// refused token from a sender that is away.
export const RATE = 48000;
export const CHANNELS = 2;
const FORMAT = { type: 'format', codec: 'pcm_f32le', sampleRate: RATE, channels: CHANNELS };
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 5000;

function isFormat(text) {
  try {
    const message = JSON.parse(text);
    return Object.keys(FORMAT).every((key) => message[key] === FORMAT[key]);
  } catch (e) {
    return false;
  }
}

// Events: onOpen() once the format is known, onChunk(ArrayBuffer), onRetry(seconds)
// when the link dropped and waits, onConnecting(), onRefused('wrong-token' | 'unsupported').
export function createLink(token, events) {
  let socket = null;
  let wanted = false;
  let retryDelay = RETRY_FIRST_MS;
  let retryTimer = 0;
  let refusals = 0;  // sockets refused in a row while the sender answered
  const counters = { reconnects: 0 };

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
          close();
          events.onRefused('unsupported');
          return;
        }
        formatSeen = true;
        retryDelay = RETRY_FIRST_MS;
        refusals = 0;
        events.onOpen();
        return;
      }
      if (event.data instanceof ArrayBuffer) events.onChunk(event.data);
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

  function scheduleRetry() {
    counters.reconnects += 1;
    events.onRetry(retryDelay / 1000);
    retryTimer = setTimeout(() => {
      events.onConnecting();
      connect();
    }, retryDelay);
    retryDelay = Math.min(RETRY_MAX_MS, retryDelay * 2);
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
    counters,
    get wanted() { return wanted; },
    get streaming() { return socket !== null && socket.readyState === WebSocket.OPEN; },
  };
}
