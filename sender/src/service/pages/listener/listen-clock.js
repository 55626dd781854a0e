// The sender's clock as this page sees it, from time request/response pairs over the
// stream's socket: this page's performance.now() when it asked (t0) and when the answer
// came (t3), the sender's clock when it read the request (t1) and wrote the answer (t2),
// all in milliseconds.
//
// Queues and Wi-Fi retries only ever lengthen a round trip, and a long trip is where an
// asymmetric path hides its error: the estimate is the median offset of the recent pairs
// with the shortest round trips, and half the shortest round trip bounds its error.

const KEEP = 20;           // about 20 s of pairs once a second
const BEST = 5;            // of which the shortest round trips decide
const START_REQUESTS = 8;  // asked quickly when the stream starts, so play can begin
const START_SPACING_MS = 60;
const STEADY_SPACING_MS = 1000;
// A pair this much further from the estimate than its round trip allows means the sender's
// clock is not the one the kept pairs came from (another computer at the same address).
const JUMP_MS = 50;

export class SenderClock {
  constructor() {
    this.samples = [];
    this.offsetMs = 0;       // sender time minus page time
    this.errorMs = Infinity; // half the shortest recent round trip
  }

  // Whether enough pairs came back to trust the offset.
  get ready() {
    return this.samples.length >= 3;
  }

  add(t0, t1, t2, t3) {
    const rtt = (t3 - t0) - (t2 - t1);
    if (!(rtt >= 0) || !Number.isFinite(t1) || !Number.isFinite(t2)) return;
    const offset = ((t1 - t0) + (t2 - t3)) / 2;
    if (this.samples.length > 0 && Math.abs(offset - this.offsetMs) > JUMP_MS + rtt) this.samples = [];
    this.samples.push({ rtt, offset });
    if (this.samples.length > KEEP) this.samples.shift();
    const best = this.samples.slice().sort((a, b) => a.rtt - b.rtt).slice(0, BEST);
    const offsets = best.map((s) => s.offset).sort((a, b) => a - b);
    const middle = offsets.length >> 1;
    this.offsetMs = offsets.length % 2 ? offsets[middle] : (offsets[middle - 1] + offsets[middle]) / 2;
    this.errorMs = best[0].rtt / 2;
  }

  toSender(pageMs) {
    return pageMs + this.offsetMs;
  }

  toPage(senderMs) {
    return senderMs - this.offsetMs;
  }
}

// Asks `ask(pageMs)` for the sender's time: a quick burst at start, then once a second.
// Returns the function that stops asking.
export function askPeriodically(ask) {
  let sent = 0;
  let timer = 0;
  const next = () => {
    ask(performance.now());
    sent += 1;
    timer = setTimeout(next, sent < START_REQUESTS ? START_SPACING_MS : STEADY_SPACING_MS);
  };
  next();
  return () => clearTimeout(timer);
}

// The room's delay D as the sender announces it: a function of the sender's clock, so that
// every page gives every chunk the same D. A plan holds from its sender instant on (before
// it, the plan it replaced, or its `beforeMs`); D steps up at once and falls along a slope.
export class RoomDelay {
  constructor() {
    this.plans = [];
  }

  // A room whose delay is `ms`, as the format message says, until a plan comes.
  fixed(ms) {
    this.plans = [{ fromMs: -Infinity, beforeMs: ms, delayMs: ms, toMs: ms, perMs: 0 }];
  }

  // A delay message from the sender; false for one that does not hold a plan.
  announce(message) {
    const plan = {
      fromMs: Number(message.fromSenderUs) / 1000,
      beforeMs: Number(message.beforeMs),
      delayMs: Number(message.delayMs),
      toMs: Number(message.toDelayMs),
      perMs: Number(message.msPerSecond) / 1000,
    };
    if (!Object.values(plan).every(Number.isFinite) || plan.perMs < 0) return false;
    // Chunks captured before it keep to the plan it replaces, older plans have no chunk
    // left; the format's whole-ms delay gives way to the first plan's own.
    this.plans = this.plans.filter((p) => p.fromMs !== -Infinity).slice(-1).concat(plan);
    return true;
  }

  planAt(senderMs) {
    for (let i = this.plans.length - 1; i >= 0; i -= 1) {
      if (senderMs >= this.plans[i].fromMs) return this.plans[i];
    }
    return null;
  }

  // D in ms for a chunk captured at `senderMs`.
  at(senderMs) {
    const plan = this.planAt(senderMs);
    if (!plan) return this.plans.length > 0 ? this.plans[0].beforeMs : 0;
    const fallen = plan.perMs > 0 ? plan.perMs * (senderMs - plan.fromMs) : 0;
    return Math.max(plan.toMs, plan.delayMs - fallen);
  }

  // How fast D falls there, in ms per ms: the chunks play that much fast.
  slope(senderMs) {
    const plan = this.planAt(senderMs);
    return plan && this.at(senderMs) > plan.toMs ? plan.perMs : 0;
  }
}
