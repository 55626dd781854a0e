// Plays a stream at a rate a little off its own, without a seam between chunks: a 4-point
// Hermite interpolator that carries its last input frames and its phase from chunk to
// chunk. At a step of exactly 1 it returns the input samples unchanged.
export function createResampler(channels, maxFrames) {
  const work = [];
  const out = [];
  for (let c = 0; c < channels; c += 1) {
    work.push(new Float32Array(maxFrames + 3));
    out.push(new Float32Array(Math.ceil(maxFrames * 1.1) + 4));
  }
  let lastFrames = 0;  // 0: nothing came before the next chunk
  let position = 3;

  return {
    reset() {
      lastFrames = 0;
      position = 3;
    },

    // `input` holds `frames` interleaved frames; `step` is input frames per output frame
    // (above 1 plays faster). Returns the output length; the samples are in `channel(c)`.
    process(input, frames, step) {
      for (let c = 0; c < channels; c += 1) {
        const w = work[c];
        // The three frames before this chunk: the end of the previous one, or this one's
        // first frame repeated when there is none.
        if (lastFrames > 0) {
          w[0] = w[lastFrames];
          w[1] = w[lastFrames + 1];
          w[2] = w[lastFrames + 2];
        } else {
          w[0] = w[1] = w[2] = input[c];
        }
        for (let i = 0; i < frames; i += 1) w[i + 3] = input[i * channels + c];
      }
      lastFrames = frames;

      let p = position;
      let n = 0;
      // Each output reads input i-1 .. i+2, so i runs up to `frames`.
      while (p < frames + 1) {
        const i = Math.floor(p);
        const t = p - i;
        for (let c = 0; c < channels; c += 1) {
          const w = work[c];
          const y0 = w[i - 1], y1 = w[i], y2 = w[i + 1], y3 = w[i + 2];
          const c1 = 0.5 * (y2 - y0);
          const c2 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3;
          const c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
          out[c][n] = ((c3 * t + c2) * t + c1) * t + y1;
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
