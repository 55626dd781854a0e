// The page's clock against an AudioContext's (page ms minus context ms), for an engine
// whose page clock is coarse and whose context clock runs ahead of its output by a part of
// a render quantum that changes at every step (Gecko: a millisecond, jittered; 0 to 127
// frames, as its output's requests fall among its quanta). Read just as the context's clock
// steps, each reading is off by both, evenly either way, and a run's chunks, which come at
// the sender's pace, can fall at the same few steps of that cycle for minutes: the earliest
// of their readings was up to a quantum early, differently in every run. So the mapping is
// the line fitted through the last seconds' step readings: a line, because the output's
// clock runs apart from the page's by its own ppm.
const FIT_MS = 10000;
// Below this span a slope is mostly the readings' own spread: the mean of the last few
// readings in a row (a burst, taken within this long) is taken instead, soon after them.
const MIN_SLOPE_SPAN_MS = 3000;
const BURST_MS = 200;

export class StepMapping {
  constructor() {
    this.clear();
  }

  clear() {
    this.readings = [];
    this.line = null;  // { meanX, meanY, slope }: refitted at each reading, read at each chunk
  }

  get ready() {
    return this.line !== null;
  }

  // Whether the readings span long enough for a line through them.
  get fitted() {
    const n = this.readings.length;
    return n > 0 && this.readings[n - 1].pageMs - this.readings[0].pageMs >= MIN_SLOPE_SPAN_MS;
  }

  // A reading taken at `pageMs`, just after the context's clock stepped.
  push(pageMs, reading) {
    this.readings.push({ pageMs, reading });
    while (pageMs - this.readings[0].pageMs > FIT_MS) this.readings.shift();
    const fitted = this.fitted;
    const used = fitted ? this.readings : this.readings.filter((r) => r.pageMs > pageMs - BURST_MS);
    const n = used.length;
    let meanX = 0;
    let meanY = 0;
    for (const r of used) {
      meanX += r.pageMs / n;
      meanY += r.reading / n;
    }
    let slope = 0;
    if (fitted) {
      let sxy = 0;
      let sxx = 0;
      for (const r of used) {
        sxy += (r.pageMs - meanX) * (r.reading - meanY);
        sxx += (r.pageMs - meanX) ** 2;
      }
      slope = sxy / sxx;
    }
    this.line = { meanX, meanY, slope };
  }

  // The mapping at `pageMs`; null before any reading.
  at(pageMs) {
    if (!this.line) return null;
    return this.line.meanY + this.line.slope * (pageMs - this.line.meanX);
  }
}
