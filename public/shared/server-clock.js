// The server's clock as this page estimates it. Every time a page shows (a
// timer, a sponsor's turn, a lower third's end) is computed from the state
// and this clock, so every page shows the same thing at the same moment,
// whatever the clock of the device it runs on says.
//
// The page asks the server for its time over the open WebSocket: a ping
// with the page's own time, answered with the server's. A sample that came
// back quickly says the most: the server read its clock within half the
// round trip of its midpoint. The estimate is the offset of the quickest of
// the recent samples. The page's own time is the monotonic
// `performance.now()`, so a change of the device's clock moves nothing
// either.

// Quick samples after each connect, then one now and then.
const FIRST_SAMPLES = 6;
const FIRST_GAP_MS = 150;
const REFRESH_MS = 15000;
// The recent samples kept: the quickest of them gives the offset.
const KEPT = 12;

const pageNow = () => performance.timeOrigin + performance.now();

export class ServerClock {
  // `tell(type, payload)` sends a message over the page's link and returns
  // whether it was open.
  constructor(tell) {
    this.tell = tell;
    this.offset = 0; // server minus page, ms
    this.samples = []; // {rtt, offset}, newest last
    this.timer = 0;
    this.left = 0;
  }

  // Unix milliseconds on the server's clock; the page's own until the first
  // answer.
  now() {
    return pageNow() + this.offset;
  }

  // The round trip of the sample the estimate comes from; Infinity before
  // the first.
  get precision() {
    return this.samples.length === 0 ? Infinity : Math.min(...this.samples.map((s) => s.rtt));
  }

  // Starts sampling on a link that has just opened.
  start() {
    this.left = FIRST_SAMPLES;
    this.ping();
  }

  stop() {
    clearTimeout(this.timer);
  }

  ping() {
    clearTimeout(this.timer);
    this.tell('clock:ping', { t: pageNow() });
    const gap = this.left > 0 ? FIRST_GAP_MS : REFRESH_MS;
    this.left = Math.max(0, this.left - 1);
    this.timer = setTimeout(() => this.ping(), gap);
  }

  // The server's answer: {t: the ping's page time, server}.
  receive(payload) {
    const sent = payload?.t;
    const server = payload?.server;
    if (!Number.isFinite(sent) || !Number.isFinite(server)) return;
    const now = pageNow();
    const rtt = now - sent;
    if (rtt < 0 || rtt > 10000) return;
    this.samples.push({ rtt, offset: server - (sent + rtt / 2) });
    if (this.samples.length > KEPT) this.samples.shift();
    let best = this.samples[0];
    for (const sample of this.samples) if (sample.rtt < best.rtt) best = sample;
    this.offset = best.offset;
  }
}
