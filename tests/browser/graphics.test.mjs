// The overlay's show graphics (the players' team logos, photos and standing
// art, the event logo and the bottom banner), its animations taking a newer
// request while they run, and the preview's own client kind.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Browser, expectAlphaAt, overlayScreenshot, png, Server } from './harness.mjs';

// A file that is missing is requested and refused: Chromium logs the 404.
const MISSING_IMAGE = /status of 404 .*\/imgs\//;

const ROW = { pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 };
const STATE = {
  configTab: { stingerImage: { file: 'wipe.png', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [ROW],
  winAnimeRequestId: 0,
};

let server;
let browser;
const pages = [];

async function openOverlay(query = '') {
  const page = await browser.open(server.url(`/overlay/${query}`), { width: 1920, height: 1080, allow: [MISSING_IMAGE] });
  pages.push(page);
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  return page;
}

function putState(state) {
  return server.request('PUT', '/api/state', { body: state });
}

function mergeState(patch) {
  return server.request('PATCH', '/api/state', { body: patch, contentType: 'application/merge-patch+json' });
}

function patchRow(row) {
  const ops = Object.entries(row).map(([member, value]) => ({ op: 'add', path: `/tarv/0/${member}`, value }));
  return server.request('PATCH', '/api/state', { body: ops, contentType: 'application/json-patch+json' });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  server.writeData('imgs/stinger/wipe.png', png(192, 108, (x) => [x, 90, 200, 255]));
});

after(async () => {
  await browser?.close();
  await server?.dispose();
});

describe('the overlay', () => {
  let overlay;

  before(async () => {
    await putState(STATE);
    overlay = await openOverlay();
  });

  after(() => {
    for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
  });

  // A second press while the first animation still comes in, holds or goes
  // out (the gaps): the second takes over, and the page reports no error.
  for (const [what, member, root, gaps] of [
    ['stinger', 'stingerRequestId', '#stinger', [150, 1500]],
    ['win animation', 'winAnimeRequestId', '#win', [150, 1500, 4200]],
  ]) {
    test(`a ${what} requested again while it plays takes over without an error`, async () => {
      await overlay.waitForFunction(() => window.tarvOverlay.stinger.listing !== null);
      const before = overlay.problems.length;
      for (const gap of gaps) {
        await server.request('POST', `/api/state/add?path=/${member}`);
        await overlay.locator(`${root}[data-playing="true"]`).waitFor({ timeout: 5000 });
        await sleep(gap);
        await server.request('POST', `/api/state/add?path=/${member}`);
        await sleep(300);
        await overlay.locator(`${root}[data-playing="false"]`).waitFor({ state: 'attached', timeout: 10000 });
        // Let any rejection of the first run surface before looking.
        await sleep(200);
        assert.deepEqual(overlay.problems.splice(before), [], `${what}, second press after ${gap} ms`);
      }
    });
  }
});
