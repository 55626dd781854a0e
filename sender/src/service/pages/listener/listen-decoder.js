// Turns the room's Opus packets back into the PCM chunks the players take: with the
// browser's own WebCodecs decoder where it has one for Opus (only in a secure context:
// loopback or HTTPS), else with the WebAssembly build of libopus the sender serves beside
// this page. Chosen, and loaded, before the page connects, so that no packet comes before
// a decoder. A decoder starts from the first packet it is given: Opus needs no key frame,
// and the decoder's history fills from the packets themselves within a few chunks.
import { CHANNELS, RATE } from './listen-link.js';

const CONFIG = { codec: 'opus', sampleRate: RATE, numberOfChannels: CHANNELS };
const CHUNK_US = 20000;

async function webCodecsWorks() {
  if (!window.isSecureContext || typeof AudioDecoder === 'undefined') return false;
  try {
    const support = await AudioDecoder.isConfigSupported(CONFIG);
    return support.supported === true;
  } catch (e) {
    return false;
  }
}

async function loadWasm() {
  await import('./opus-decoder.min.js');
  const { OpusDecoder } = globalThis['opus-decoder'];
  return OpusDecoder;
}

// From a packet handed to the decoder to its sound handed on: the delay decoding adds.
function took(stats, ms) {
  stats.decodeMsTotal += ms;
  stats.decodeMsMax = Math.max(stats.decodeMsMax, ms);
  stats.decoded += 1;
}

// The frames of one decoded chunk, interleaved as the players take them.
function interleave(channels, frames) {
  const out = new Float32Array(frames * CHANNELS);
  for (let c = 0; c < CHANNELS; c += 1) {
    const plane = channels[Math.min(c, channels.length - 1)];
    for (let i = 0; i < frames; i += 1) out[i * CHANNELS + c] = plane[i];
  }
  return out;
}

// WebCodecs decodes on its own: each packet's sequence and capture time wait for its output.
function webCodecsDecoder(onPcm, stats) {
  const waiting = new Map();
  let decoder = null;

  function output(data) {
    // Engines carry the timestamp through float seconds: 260000 comes back as 259999.
    const key = Math.round(data.timestamp / CHUNK_US);
    const meta = waiting.get(key) || {};
    waiting.delete(key);
    if (meta.startedMs !== undefined) took(stats, performance.now() - meta.startedMs);
    const frames = data.numberOfFrames;
    const planes = [];
    for (let c = 0; c < data.numberOfChannels; c += 1) {
      const plane = new Float32Array(frames);
      data.copyTo(plane, { planeIndex: c, format: 'f32-planar' });
      planes.push(plane);
    }
    data.close();
    onPcm(interleave(planes, frames), meta.sequence, meta.captureUs);
  }

  function fresh() {
    if (decoder && decoder.state !== 'closed') decoder.close();
    waiting.clear();
    decoder = new AudioDecoder({
      output,
      error(e) {
        stats.decoderErrors += 1;
        stats.decoderError = String(e && e.message || e);
        decoder = null;  // the next packet starts a fresh one
      },
    });
    decoder.configure(CONFIG);
  }

  return {
    name: 'webcodecs',
    decode(bytes, sequence, captureUs) {
      if (!decoder) fresh();
      // The timestamp only pairs each output with its packet.
      const key = (sequence ?? stats.packets) % 2 ** 32;
      waiting.set(key, { sequence, captureUs, startedMs: performance.now() });
      decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp: key * CHUNK_US, data: bytes }));
    },
    reset() { fresh(); },
  };
}

// The WebAssembly decoder instantiates asynchronously, also after a reset: packets that
// come meanwhile wait for it, in order, rather than being lost from the start of the sound.
function wasmDecoder(OpusDecoder, onPcm, stats) {
  let decoder = null;
  let loading = null;
  let pending = [];

  function decodeNow(bytes, sequence, captureUs) {
    const startedMs = performance.now();
    const { channelData, samplesDecoded, errors } = decoder.decodeFrame(bytes);
    took(stats, performance.now() - startedMs);
    if (errors && errors.length) {
      stats.decoderErrors += errors.length;
      stats.decoderError = String(errors[0].message || errors[0]);
    }
    if (samplesDecoded > 0) onPcm(interleave(channelData, samplesDecoded), sequence, captureUs);
  }

  function fresh() {
    if (decoder) decoder.free();
    decoder = null;
    pending = [];
    const next = new OpusDecoder({ channels: CHANNELS, sampleRate: RATE });
    const load = next.ready.then(() => {
      if (loading !== load) {
        next.free();
        return;
      }
      decoder = next;
      const waiting = pending;
      pending = [];
      for (const packet of waiting) decodeNow(...packet);
    });
    loading = load;
    return load;
  }

  return {
    name: 'wasm',
    ready: fresh,
    decode(bytes, sequence, captureUs) {
      if (decoder) decodeNow(bytes, sequence, captureUs);
      else pending.push([bytes, sequence, captureUs]);
    },
    // A new stream starts a new decoder, as the sender starts its encoder for the first listener.
    reset() { fresh(); },
  };
}

// The decoder this browser can use, ready to decode, or null when it has none (the page
// then asks for PCM and says so). `prefer` ('webcodecs' or 'wasm') skips the other.
export async function prepareOpus(onPcm, stats, prefer = '') {
  Object.assign(stats, { decoded: 0, decodeMsTotal: 0, decodeMsMax: 0 });
  stats.decoderErrors = 0;
  stats.decoderError = null;
  stats.packets = 0;
  const counted = (decoder) => ({
    name: decoder.name,
    decode(bytes, sequence, captureUs) {
      stats.packets += 1;
      stats.packetBytes = (stats.packetBytes || 0) + bytes.byteLength;
      decoder.decode(bytes, sequence, captureUs);
    },
    reset() { decoder.reset(); },
  });
  if (prefer !== 'wasm' && await webCodecsWorks()) return counted(webCodecsDecoder(onPcm, stats));
  if (prefer === 'webcodecs') return null;
  try {
    const OpusDecoder = await loadWasm();
    const decoder = wasmDecoder(OpusDecoder, onPcm, stats);
    await decoder.ready();
    return counted(decoder);
  } catch (e) {
    stats.decoderError = String(e && e.message || e);
    return null;
  }
}
