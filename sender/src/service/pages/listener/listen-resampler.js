// Plays a stream at a rate a little off its own, without a seam between chunks: a
// Kaiser-windowed sinc of TAPS points, read from a table of PHASES fractional delays with
// a straight line between neighbours, carrying its last input frames and its phase from
// chunk to chunk. Its products on a tone stay below -105 dB at any step; at a step of
// exactly 1 it returns the input samples unchanged.
const HALF = 12;
const TAPS = 2 * HALF;
const PHASES = 512;
// Off by less than -98 dB on anything up to 0.35 of the rate (16.8 kHz); rolls off above.
// Fewer taps would cost the 5 kHz tone its -90 dB; more cost the phone.
const KAISER_BETA = 10;
// The last input frames kept from one chunk for the next.
const HISTORY = TAPS - 1;

function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 50; k += 1) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Row `p` holds the weights of input frames i-HALF+1 .. i+HALF for an output at i + p/PHASES,
// then how far each moves by the next row: one multiply-add finds the weight in between.
function kernelTable() {
  const table = new Float64Array((PHASES + 1) * TAPS);
  const norm = besselI0(KAISER_BETA);
  for (let p = 0; p <= PHASES; p += 1) {
    const t = p / PHASES;
    let sum = 0;
    for (let k = 0; k < TAPS; k += 1) {
      const x = k - (HALF - 1) - t;
      const r = x / HALF;
      const window = Math.abs(r) >= 1 ? 0 : besselI0(KAISER_BETA * Math.sqrt(1 - r * r)) / norm;
      const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
      table[p * TAPS + k] = sinc * window;
      sum += sinc * window;
    }
    // Unity gain at 0 Hz for every delay, so a trim does not ripple the level.
    for (let k = 0; k < TAPS; k += 1) table[p * TAPS + k] /= sum;
  }
  const rows = new Float64Array(PHASES * 2 * TAPS);
  for (let p = 0; p < PHASES; p += 1) {
    for (let k = 0; k < TAPS; k += 1) {
      rows[p * 2 * TAPS + k] = table[p * TAPS + k];
      rows[p * 2 * TAPS + TAPS + k] = table[(p + 1) * TAPS + k] - table[p * TAPS + k];
    }
  }
  return rows;
}

let sharedTable = null;

export function createResampler(channels, maxFrames) {
  if (sharedTable === null) sharedTable = kernelTable();
  const table = sharedTable;
  const weights = new Float64Array(TAPS);
  const work = [];
  const out = [];
  for (let c = 0; c < channels; c += 1) {
    work.push(new Float32Array(maxFrames + HISTORY));
    out.push(new Float32Array(Math.ceil(maxFrames * 1.1) + 4));
  }
  // Two channels, the stream's own, in one pass over the weights.
  const stereo = channels === 2;
  const [l, r] = work;
  const [outLeft, outRight] = out;
  let lastFrames = 0;  // 0: nothing came before the next chunk
  // Where the next output falls, in frames of `work`, whose first HISTORY frames came before
  // this chunk. Each output at i + t reads frames i-HALF+1 .. i+HALF.
  let position = HISTORY;

  return {
    reset() {
      lastFrames = 0;
      position = HISTORY;
    },

    // `input` holds `frames` interleaved frames; `step` is input frames per output frame
    // (above 1 plays faster). Returns the output length; the samples are in `channel(c)`.
    process(input, frames, step) {
      for (let c = 0; c < channels; c += 1) {
        const w = work[c];
        if (lastFrames > 0) {
          w.copyWithin(0, lastFrames, lastFrames + HISTORY);
        } else {
          // Silence before the first frame: a held sample would be a step the kernel rings on.
          w.fill(0, 0, HISTORY);
        }
        for (let i = 0; i < frames; i += 1) w[i + HISTORY] = input[i * channels + c];
      }
      lastFrames = frames;

      const last = frames + HISTORY - 1 - HALF;  // the highest i whose frames are all here
      let p = position;
      let n = 0;
      while (p < last + 1) {
        const i = Math.floor(p);
        const t = p - i;
        const base = i - HALF + 1;
        if (t === 0) {
          for (let c = 0; c < channels; c += 1) out[c][n] = work[c][i];
        } else {
          const scaled = t * PHASES;
          const row = Math.floor(scaled);
          const between = scaled - row;
          const a = row * 2 * TAPS;
          if (stereo) {
            let left = 0;
            let right = 0;
            for (let k = 0; k < TAPS; k += 1) {
              const weight = table[a + k] + table[a + TAPS + k] * between;
              left += weight * l[base + k];
              right += weight * r[base + k];
            }
            outLeft[n] = left;
            outRight[n] = right;
          } else {
            for (let k = 0; k < TAPS; k += 1) weights[k] = table[a + k] + table[a + TAPS + k] * between;
            for (let c = 0; c < channels; c += 1) {
              const w = work[c];
              let sum = 0;
              for (let k = 0; k < TAPS; k += 1) sum += weights[k] * w[base + k];
              out[c][n] = sum;
            }
          }
        }
        n += 1;
        p += step;
      }
      position = p - frames;
      return n;
    },

    channel(c) { return out[c]; },
  };
}

// Resamples one chunk by `step` and starts it on `context` at context time `at`, into
// `destination`. Returns the number of frames it lasts at RATE.
export function scheduleChunk(context, destination, resampler, samples, frames, step, at, rate) {
  const length = resampler.process(samples, frames, step);
  const channels = samples.length / frames;
  const buffer = context.createBuffer(channels, length, rate);
  for (let c = 0; c < channels; c += 1) buffer.copyToChannel(resampler.channel(c).subarray(0, length), c);
  const node = context.createBufferSource();
  node.buffer = buffer;
  node.connect(destination);
  node.start(at);
  return length;
}
