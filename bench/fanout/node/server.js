'use strict';
// Node.js peer of the fan-out benchmark: reads pcm from stdin, cuts 7680-byte chunks
// and broadcasts each to every client as one binary message with the ws package.
//
//   node server.js --port N     serves ws://127.0.0.1:N/ws?token=TOKEN

const crypto = require('node:crypto');
const http = require('node:http');
const { WebSocketServer, WebSocket } = require('ws');

const CHUNK_BYTES = 7680;
// As deep as the sender's ring: a client further behind than this is dropped.
const LAG_LIMIT_BYTES = 128 * (CHUNK_BYTES + 4);
const FORMAT = JSON.stringify({ type: 'format', codec: 'pcm_f32le', sampleRate: 48000, channels: 2, chunkMs: 20 });

const portIndex = process.argv.indexOf('--port');
const port = portIndex > 0 ? Number(process.argv[portIndex + 1]) : 0;
if (!(port > 0 && port < 65536)) {
  process.stderr.write('usage: node server.js --port N < pcm\n');
  process.exit(2);
}

const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const token = Array.from(crypto.randomBytes(24), (b) => alphabet[b % alphabet.length]).join('');

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, clientTracking: true });
const server = http.createServer((req, res) => {
  res.writeHead(404).end();
});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const tokens = url.searchParams.getAll('token');
  if (url.pathname !== '/ws' || tokens.length !== 1) {
    socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  const given = Buffer.from(tokens[0]);
  if (given.length !== token.length || !crypto.timingSafeEqual(given, Buffer.from(token))) {
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    ws.send(FORMAT);
  });
});

// Cuts stdin into whole chunks whatever sizes the pipe delivers.
let pending = Buffer.alloc(0);
process.stdin.on('data', (data) => {
  pending = pending.length ? Buffer.concat([pending, data]) : data;
  while (pending.length >= CHUNK_BYTES) {
    broadcast(pending.subarray(0, CHUNK_BYTES));
    pending = pending.subarray(CHUNK_BYTES);
  }
});

function broadcast(chunk) {
  for (const ws of wss.clients) {
    if (ws.readyState !== WebSocket.OPEN) continue;
    if (ws.bufferedAmount > LAG_LIMIT_BYTES) {
      ws.terminate();
      continue;
    }
    ws.send(chunk, { binary: true });
  }
}

process.on('SIGTERM', () => process.exit(0));

server.listen(port, '127.0.0.1', 4096, () => {
  process.stdout.write(
    'Fan-out Node.js peer is ready\n' +
      `Local service: http://127.0.0.1:${port}\n` +
      `Payload: loudnest://connect?host=127.0.0.1&port=${port}&token=${token}\n`,
  );
});
