// The server's clock in the pages: each page estimates it over its
// WebSocket, whatever its own device's clock says. The server and the
// browser run on one machine here, so the server's clock is this machine's
// (the server took it at start and runs it on since), and an estimate must
// lie within half the round trip it came from.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Browser, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;

let server;
let browser;
const pages = [];

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

// A device whose clock is `skewMs` off: what the page takes for its own time
// is moved by that much.
function skewed(skewMs) {
  return `(() => {
    const origin = performance.timeOrigin + ${skewMs};
    Object.defineProperty(Performance.prototype, 'timeOrigin', { get: () => origin });
    const now = Date.now.bind(Date);
    Date.now = () => now() + ${skewMs};
  })();`;
}

// The page's estimate of the server's clock beside this machine's clock,
// read at one moment, and the round trip the estimate came from.
async function reading(page, conn) {
  return page.evaluate(
    (path) => {
      const c = path.split('.').reduce((o, k) => o[k], window);
      // The machine's clock: a new Date is not skewed.
      const machine = new Date().getTime();
      return { server: c.serverNow(), machine, precision: c.clock.precision };
    },
    conn,
  );
}

test('every page reads the server clock within half its quickest round trip, whatever its own clock says', async () => {
  const cases = [
    { name: 'an overlay on a right clock', url: '/overlay/', conn: 'tarvOverlay.conn', skewMs: 0 },
    { name: 'an overlay an hour ahead', url: '/overlay/', conn: 'tarvOverlay.conn', skewMs: 3_600_000 },
    { name: 'a controller a day behind', url: '/controller/', conn: 'tarvController.conn', skewMs: -86_400_000 },
    { name: 'an overlay 7.3 s behind', url: '/overlay/?name=second', conn: 'tarvOverlay.conn', skewMs: -7_300 },
  ];
  for (const c of cases) {
    const page = await browser.open(server.url(c.url), { allow: [NO_ROSTER], init: skewed(c.skewMs) });
    pages.push(page);
    // The first samples come a few tenths of a second after the link opens.
    await page.waitForFunction((path) => Number.isFinite(path.split('.').reduce((o, k) => o?.[k], window)?.clock?.precision), c.conn);
    const { server: estimate, machine, precision } = await reading(page, c.conn);
    // The quickest sample's error is at most half its round trip, plus the
    // server's clock's rounding to the millisecond and this machine's.
    assert.ok(Math.abs(estimate - machine) <= precision / 2 + 2, `${c.name}: off by ${estimate - machine} ms, round trip ${precision} ms`);
  }
});
