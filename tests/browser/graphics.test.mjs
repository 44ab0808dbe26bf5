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

// Small stand-ins for the operator's art: a disc for a team logo, a figure
// on a transparent ground for the standing art, gradients for the rest.
const disc = (size, [r, g, b]) =>
  png(size, size, (x, y) => {
    const d = Math.hypot(x - size / 2 + 0.5, y - size / 2 + 0.5) / (size / 2);
    return d > 1 ? [0, 0, 0, 0] : [r * (1.2 - d / 2), g * (1.2 - d / 2), b * (1.2 - d / 2), 255];
  });
const portrait = (w, h, [r, g, b]) => png(w, h, (x, y) => [r + (y * 60) / h, g + (x * 40) / w, b, 255]);
const figure = (w, h, [r, g, b]) =>
  png(w, h, (x, y) => {
    const head = Math.hypot(x - w / 2, y - h * 0.14) < w * 0.16;
    const body = y > h * 0.28 && Math.abs(x - w / 2) < w * (0.18 + ((y / h) - 0.28) * 0.35);
    return head || body ? [r, g + (y * 80) / h, b, 255] : [0, 0, 0, 0];
  });
const FILES = {
  'imgs/team/red.png': disc(64, [220, 60, 70]),
  'imgs/team/blue.png': disc(64, [60, 110, 230]),
  'imgs/member/aki.png': portrait(96, 96, [60, 90, 170]),
  'imgs/member/ben.png': portrait(96, 96, [170, 70, 80]),
  'imgs/standing/aki.png': figure(240, 440, [70, 110, 210]),
  'imgs/standing/ben.png': figure(240, 440, [200, 70, 90]),
  'imgs/logo/event.png': png(240, 96, (x, y) => (Math.abs(x - 120) + Math.abs(y - 48) * 2.4 < 110 ? [245, 196, 81, 255] : [0, 0, 0, 0])),
  'imgs/bottom/band.png': png(540, 55, (x) => [20 + x / 8, 30, 70 + x / 6, 235]),
};

// Every member set: the players' teams and images, the logo and the banner.
const FULL_ROW = {
  ...ROW,
  pTeam1: 'Blue Lions',
  pTeamImage1: 'blue.png',
  pMemberImage1: 'aki.png',
  pStandingImage1: 'aki.png',
  pTeam2: 'Red Foxes',
  pTeamImage2: 'red.png',
  pMemberImage2: 'ben.png',
  pStandingImage2: 'ben.png',
};
const FULL = {
  ...STATE,
  tarv: [FULL_ROW],
  logo: { image: 'event.png', visible: true },
  bottom: { image: 'band.png', text: 'Grand Final', visible: true },
};

// The places of the overlay and the category of each.
const PLACES = {
  'gfx-team1': 'team',
  'gfx-team2': 'team',
  'gfx-member1': 'member',
  'gfx-member2': 'member',
  'gfx-standing1': 'standing',
  'gfx-standing2': 'standing',
  'gfx-logo': 'logo',
  'gfx-bottom-art': 'bottom',
};

// What the overlay draws: per place the file of its image on air, or null
// when the place is hidden (or inside something hidden).
function drawn(page) {
  return page.evaluate((ids) => {
    const out = {};
    for (const id of ids) {
      const place = document.getElementById(id);
      const image = place.querySelector('.gfx-img:last-child');
      const shown = place.getClientRects().length > 0 && image !== null && image.complete && image.naturalWidth > 0;
      out[id] = shown ? decodeURIComponent(new URL(image.src).pathname.split('/').slice(2).join('/')) : null;
    }
    return out;
  }, Object.keys(PLACES));
}

async function expectDrawn(page, expected, what) {
  const want = { ...Object.fromEntries(Object.keys(PLACES).map((id) => [id, null])), ...expected };
  const end = Date.now() + 5000;
  let got = await drawn(page);
  while (JSON.stringify(got) !== JSON.stringify(want) && Date.now() < end) {
    await sleep(50);
    got = await drawn(page);
  }
  assert.deepEqual(got, want, what);
}

const ALL_DRAWN = {
  'gfx-team1': 'team/blue.png',
  'gfx-team2': 'team/red.png',
  'gfx-member1': 'member/aki.png',
  'gfx-member2': 'member/ben.png',
  'gfx-standing1': 'standing/aki.png',
  'gfx-standing2': 'standing/ben.png',
  'gfx-logo': 'logo/event.png',
  'gfx-bottom-art': 'bottom/band.png',
};

async function expectMissing(page, text) {
  await page.waitForFunction((t) => document.getElementById('debug-missing').textContent === t, text, { timeout: 5000 }).catch(async () => {
    assert.fail(`debug panel: expected ${JSON.stringify(text)}, shown ${JSON.stringify(await page.locator('#debug-missing').textContent())}`);
  });
}

async function setDebug(visible) {
  await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: visible } });
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  server.writeData('imgs/stinger/wipe.png', png(192, 108, (x) => [x, 90, 200, 255]));
  for (const [name, bytes] of Object.entries(FILES)) server.writeData(name, bytes);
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

  test('each member set by PUT or PATCH is drawn, and goes when cleared, hidden or its file deleted', async () => {
    await setDebug(true);
    // The banner comes with its art: it never shows as text alone first.
    await overlay.evaluate(() => {
      const banner = document.getElementById('gfx-bottom');
      window.bannerLooks = [];
      window.bannerWatch = new MutationObserver(() => {
        if (!banner.hidden) window.bannerLooks.push(banner.dataset.art);
      });
      window.bannerWatch.observe(banner, { attributes: true });
    });
    await putState(FULL);
    await expectDrawn(overlay, ALL_DRAWN, 'all set by PUT');
    assert.deepEqual(await overlay.evaluate(() => (window.bannerWatch.disconnect(), [...new Set(window.bannerLooks)])), ['true']);
    assert.equal(await overlay.locator('#gfx-team-name1').textContent(), 'Blue Lions');
    assert.equal(await overlay.locator('#gfx-bottom-text').textContent(), 'Grand Final');

    await patchRow({ pTeamImage1: 'red.png', pMemberImage1: '', pTeam2: '' });
    await expectDrawn(overlay, { ...ALL_DRAWN, 'gfx-team1': 'team/red.png', 'gfx-member1': null }, 'after a JSON Patch');
    // The team's strip stays for its logo alone.
    assert.equal(await overlay.locator('#gfx-team-strip2').isVisible(), true);

    await mergeState({ logo: { visible: false }, bottom: { image: '' } });
    await expectDrawn(overlay, { ...ALL_DRAWN, 'gfx-team1': 'team/red.png', 'gfx-member1': null, 'gfx-logo': null, 'gfx-bottom-art': null }, 'logo hidden, banner without image');
    // The banner's text stands alone on its plate.
    await overlay.locator('#gfx-bottom[data-art="false"] #gfx-bottom-text').waitFor({ state: 'visible' });
    await mergeState({ bottom: { visible: false } });
    await overlay.locator('#gfx-bottom').waitFor({ state: 'hidden' });

    await putState(FULL);
    await expectDrawn(overlay, ALL_DRAWN, 'all set again');
    await server.request('DELETE', '/api/assets/imgs/standing/ben.png');
    await expectDrawn(overlay, { ...ALL_DRAWN, 'gfx-standing2': null }, 'after the file was deleted');
    await expectMissing(overlay, 'standing/ben.png');
    // The file back under its name: drawn again without a state change.
    server.writeData('imgs/standing/ben.png', FILES['imgs/standing/ben.png']);
    await expectDrawn(overlay, ALL_DRAWN, 'after the file came back');
    await expectMissing(overlay, '');
    await setDebug(false);
  });

  test('a swap moves every image with its player and blanks none on the way', async () => {
    await putState(FULL);
    await expectDrawn(overlay, ALL_DRAWN, 'before the swap');
    await overlay.evaluate(() => {
      window.blanked = [];
      const watch = new MutationObserver(() => {
        for (const place of document.querySelectorAll('.stage .gfx')) {
          if (place.getClientRects().length === 0 || place.querySelector('.gfx-img') === null) window.blanked.push(place.id);
        }
      });
      watch.observe(document.getElementById('stage'), { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
      window.stopWatch = () => watch.disconnect();
    });
    const members = ['pName', 'pScore', 'pTeam', 'pTeamImage', 'pMemberImage', 'pStandingImage'];
    const ops = members.flatMap((base) => [
      { op: 'move', from: `/tarv/0/${base}1`, path: `/tarv/0/${base}Swap` },
      { op: 'move', from: `/tarv/0/${base}2`, path: `/tarv/0/${base}1` },
      { op: 'move', from: `/tarv/0/${base}Swap`, path: `/tarv/0/${base}2` },
    ]);
    await server.request('PATCH', '/api/state', { body: ops, contentType: 'application/json-patch+json' });
    const swapped = { ...ALL_DRAWN };
    for (const base of ['gfx-team', 'gfx-member', 'gfx-standing']) {
      [swapped[`${base}1`], swapped[`${base}2`]] = [ALL_DRAWN[`${base}2`], ALL_DRAWN[`${base}1`]];
    }
    await expectDrawn(overlay, swapped, 'after the swap');
    assert.equal(await overlay.locator('#gfx-team-name1').textContent(), 'Red Foxes');
    assert.deepEqual(await overlay.evaluate(() => (window.stopWatch(), window.blanked)), []);
  });

  test('a member of the wrong type or naming no file is drawn as none', async () => {
    await setDebug(true);
    const places = [
      ['gfx-team1', (state, value) => (state.tarv[0].pTeamImage1 = value)],
      ['gfx-member2', (state, value) => (state.tarv[0].pMemberImage2 = value)],
      ['gfx-standing1', (state, value) => (state.tarv[0].pStandingImage1 = value)],
      ['gfx-logo', (state, value) => (state.logo.image = value)],
      ['gfx-bottom-art', (state, value) => (state.bottom.image = value)],
    ];
    for (const [id, set] of places) {
      for (const value of [7, null, { name: 'red.png' }, ['red.png'], 'nofile.png', '../team/red.png']) {
        const state = structuredClone(FULL);
        set(state, value);
        await putState(state);
        await expectDrawn(overlay, { ...ALL_DRAWN, [id]: null }, `${id} = ${JSON.stringify(value)}`);
        const missing = typeof value === 'string' ? `${PLACES[id]}/${value}` : '';
        await expectMissing(overlay, missing);
      }
    }
    // Show members of the wrong shape: hidden, with nothing to name.
    for (const [logo, bottom] of [[null, 3], ['event.png', 'band.png'], [{ image: 'event.png', visible: 'yes' }, { image: 'band.png', text: 5, visible: 1 }]]) {
      await putState({ ...FULL, logo, bottom });
      await expectDrawn(overlay, { ...ALL_DRAWN, 'gfx-logo': null, 'gfx-bottom-art': null }, `logo ${JSON.stringify(logo)}`);
      assert.equal(await overlay.locator('#gfx-bottom').isVisible(), false);
    }
    await putState({ ...FULL, tarv: [{ ...FULL_ROW, pTeam1: 42, pTeamImage1: '' }] });
    await overlay.locator('#gfx-team-strip1').waitFor({ state: 'hidden' });
    await setDebug(false);
  });

  test('long names and team names shrink, then end in an ellipsis, Japanese included', async () => {
    const cases = [
      // [text, shrunk, cut]
      ['Aki', false, false],
      ['Christopher Montgomery', true, false],
      ['Maximilian Alexander von Hohenberg-Castellane the Third', true, true],
      ['山田太郎', false, false],
      ['東京ゲーミングアカデミー高等部', true, false],
      ['東京ゲーミングアカデミー高等部選抜チーム第二部隊長代理補佐', true, true],
    ];
    const measure = (selector) =>
      overlay.evaluate((s) => {
        const element = document.querySelector(s);
        return { size: parseFloat(getComputedStyle(element).fontSize), cut: element.scrollWidth > element.clientWidth };
      }, selector);
    for (const [text, shrunk, cut] of cases) {
      await putState({ ...FULL, tarv: [{ ...FULL_ROW, pName1: text, pTeam2: text }], bottom: { text, visible: true } });
      await overlay.waitForFunction((t) => document.getElementById('gfx-bottom-text').textContent === t, text);
      await overlay.waitForFunction((t) => document.getElementById('ov-name1').textContent === t, text);
      const name = await measure('#ov-name1');
      assert.equal(name.size < 46, shrunk, `name ${text}: ${name.size}px`);
      assert.equal(name.cut, cut, `name ${text} cut`);
      assert.equal(name.cut ? name.size : 26, 26, `name ${text} cut only at the smallest size`);
      const team = await measure('#gfx-team-name2');
      assert.equal(team.cut, cut && team.size === 18, `team ${text}: ${team.size}px`);
      const banner = await measure('#gfx-bottom-text');
      assert.equal(banner.cut, false, `banner ${text}`);
    }
  });

  test('everything on: drawn clear of the frame\'s edges and transparent elsewhere', async () => {
    await putState({ ...FULL, tarv: [{ ...FULL_ROW, pScore1: 2, pScore2: 1 }] });
    await expectDrawn(overlay, ALL_DRAWN, 'everything on');
    // Inside the parts drawn, nothing outside a margin; transparent between.
    const boxes = await overlay.evaluate(() =>
      [...document.querySelectorAll('.stage .gfx, .team-strip, .banner')].map((e) => {
        const r = e.getBoundingClientRect();
        return [e.id, r.left, r.top, r.right, r.bottom];
      }),
    );
    for (const [id, left, top, right, bottom] of boxes) {
      assert.ok(left >= 96 && right <= 1920 - 96 && top >= 44 && bottom <= 1080 - 44, `${id} at ${left},${top}-${right},${bottom}`);
    }
    await expectAlphaAt(overlay, [[10, 10], [40, 540], [1880, 540], [960, 600], [960, 300], [1900, 1060], [225, 110]], [0, 0, 0, 0, 0, 0, 255]);
    await overlayScreenshot(overlay, 'overlay-graphics.jpg');
  });
});

describe('the preview', () => {
  test('joins as a preview, not an overlay, and draws what the overlay draws', async () => {
    await putState(FULL);
    const preview = await openOverlay('?client=preview&name=Tablet');
    await expectDrawn(preview, ALL_DRAWN, 'in the preview');
    const { clients } = JSON.parse(await server.request('GET', '/api/clients'));
    assert.deepEqual(clients.filter((c) => c.name === 'Tablet').map((c) => c.kind), ['preview']);
    assert.equal(await preview.evaluate(() => window.tarvOverlay.conn.kind), 'preview');
    assert.deepEqual(preview.problems, []);
  });
});
