#!/usr/bin/env node
// How closely the pages show a running timer's seconds change: two
// overlays, the controller and its preview, each in a page of its own in
// one Chromium, against the real server, every one of them showing the same
// countdown from the state and its estimate of the server's clock.
//
//     node bench/clock_bench.mjs [--seconds 30] [--separate] [--binary build/release/tarv-server]
//
// In each page, a hook on every animation frame reads the countdown's text
// as shown and notes the moment it changed (this machine's clock, which all
// the pages share). For each second of the countdown it prints the spread of
// those moments across the pages (the last page's change minus the first's)
// and how far each page's change lies from the moment the server's clock
// passed that second. The medians, the 95th percentiles and the worst over
// the run; a frame is 16.7 ms at 60 Hz, the pages' own rate here.
//
// The browser tests' packages are used: run `npm ci` in tests/browser first.

import path from 'node:path';
import { parseArgs } from 'node:util';
import { Browser, Server } from '../tests/browser/harness.mjs';

const { values: args } = parseArgs({
  options: {
    seconds: { type: 'string', default: '30' },
    binary: { type: 'string', default: '' },
    // Each page in a Chromium of its own, whose frames do not keep step
    // with the others' (as two programs that show pages would).
    separate: { type: 'boolean', default: false },
  },
});
if (args.binary !== '') process.env.TARV_SERVER_BINARY = path.resolve(args.binary);
const seconds = Number(args.seconds);

// Where each page shows the main timer: two overlays on the starting scene,
// the controller's docked view (its timer's face) and the controller's
// preview, the frame in its Main view that holds an overlay.
const PAGES = [
  { name: 'overlay 1', url: '/overlay/?scene=starting&name=bench1', frame: null, selector: '[data-timer="main"]' },
  { name: 'overlay 2', url: '/overlay/?scene=starting&name=bench2', frame: null, selector: '[data-timer="main"]' },
  { name: 'controller', url: '/controller/?view=dock', frame: null, selector: '.timer-controls[data-timer="main"] .timer-time' },
  { name: 'preview', url: '/controller/', frame: '/overlay/', selector: '[data-timer="main"]' },
];
// The preview is drawn only while its card is open.
const OPEN_PREVIEW = "localStorage.setItem('tarv.previewOpen', 'true');";

// Installed in a frame: notes when the shown text changes, on every frame.
function watch(selector) {
  window.clockBench = [];
  let last = null;
  const tick = () => {
    const element = document.querySelector(selector);
    const text = element ? element.textContent : null;
    if (text !== last && text !== null) window.clockBench.push({ text, at: performance.timeOrigin + performance.now() });
    last = text;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const server = await Server.start();
const browsers = [await Browser.launch()];
const browserFor = async (at) => {
  if (!args.separate) return browsers[0];
  while (browsers.length <= at) browsers.push(await Browser.launch());
  return browsers[at];
};
try {
  const startedAt = Date.now() + 2000;
  const durationMs = (seconds + 10) * 1000;
  await fetch(server.url('/api/state'), {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/merge-patch+json' },
    body: JSON.stringify({
      scene: 'starting',
      timers: { main: { label: '', mode: 'countdown', durationMs, untilEpochMs: null, startedAtEpochMs: startedAt, elapsedMs: 0, running: true, endText: '', endScene: '' } },
    }),
  });
  const frames = [];
  for (const [at, target] of PAGES.entries()) {
    const browser = await browserFor(at);
    const page = await browser.open(server.url(target.url), { width: 1280, height: 860, allow: [/./], init: OPEN_PREVIEW });
    let frame = page.mainFrame();
    if (target.frame !== null) {
      await page.waitForFunction((part) => [...document.querySelectorAll('iframe')].some((f) => f.src.includes(part)), target.frame);
      frame = page.frames().find((f) => f.url().includes(target.frame));
    }
    await frame.waitForSelector(target.selector, { state: 'attached', timeout: 10000 });
    await frame.evaluate(watch, target.selector);
    frames.push({ target, frame });
  }
  await new Promise((resolve) => setTimeout(resolve, (seconds + 3) * 1000));
  const changes = await Promise.all(frames.map(({ frame }) => frame.evaluate(() => window.clockBench)));
  // A countdown shows its seconds rounded up: it turns to T seconds as T
  // seconds are left, on the server's clock (this machine's here).
  const byText = new Map();
  changes.forEach((list, page) => {
    // The first is the text as the watch found it, not a change.
    for (const { text, at } of list.slice(1)) {
      if (!byText.has(text)) byText.set(text, []);
      byText.get(text)[page] = at;
    }
  });
  const spreads = [];
  const lags = [];
  for (const [text, ats] of byText) {
    if (ats.length !== frames.length || ats.includes(undefined)) continue;
    const [m, s] = text.split(':').map(Number);
    const boundary = startedAt + durationMs - (m * 60 + s) * 1000;
    if (boundary <= startedAt) continue;
    spreads.push(Math.max(...ats) - Math.min(...ats));
    for (const at of ats) lags.push(at - boundary);
  }
  if (spreads.length === 0) throw new Error('no second change was seen on every page');
  const line = (name, values) =>
    `${name.padEnd(28)} median ${quantile(values, 0.5).toFixed(1).padStart(6)} ms   p95 ${quantile(values, 0.95).toFixed(1).padStart(6)} ms   worst ${Math.max(...values).toFixed(1).padStart(6)} ms`;
  const where = args.separate ? 'each in a Chromium of its own' : 'in one Chromium';
  console.log(`${spreads.length} second changes seen on all ${frames.length} pages (${frames.map((f) => f.target.name).join(', ')}), ${where}`);
  console.log(line('spread between the pages', spreads));
  console.log(line('after the server clock', lags));
  console.log(line('before it (negative lags)', lags.map((lag) => Math.max(0, -lag))));
} finally {
  for (const browser of browsers) await browser.close();
  await server.dispose();
}
