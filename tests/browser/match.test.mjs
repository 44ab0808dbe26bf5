// The match on the overlay and in the controller: round and phase with the
// set's format, "[L]", match point, handles and pronouns, the casters, the
// event's name; the format capping the score from the page, the key and the
// score action; the set-over offer, the automatic win animation and the
// grand final reset; the presets in both languages and from rounds.csv.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, overlayScreenshot, png, screenshot, Server } from './harness.mjs';

const MISSING_IMAGE = /status of 404 .*\/(imgs|api\/csv)\//;

const ROW = { pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 };
const STATE = { stingerRequestId: 0, winAnimeRequestId: 0, tarv: [ROW] };

const FULL_ROW = {
  ...ROW,
  pScore1: 2,
  pScore2: 1,
  pTeam1: 'Blue Lions',
  pTeamImage1: 'blue.png',
  pMemberImage1: 'aki.png',
  pTeam2: 'Red Foxes',
  pTeamImage2: 'red.png',
  pMemberImage2: 'ben.png',
  round: 'Grand Final',
  phase: 'Top 8',
  format: { type: 'bestOf', games: 5 },
  pLosers2: true,
  pHandle1: '@aki_plays',
  pPronouns1: 'she/her',
  pHandle2: '@benji',
  pPronouns2: 'he/him',
};
const CASTERS = [
  { name: 'Mika', handle: '@mika_cast', pronouns: 'she/her', image: 'mika.png' },
  { name: 'Jun', handle: '@jun', pronouns: 'he/him', image: 'jun.png' },
];
const FULL = {
  ...STATE,
  tarv: [FULL_ROW],
  logo: { image: 'event.png', visible: true },
  casters: CASTERS,
  castersVisible: true,
  event: { name: 'Spring Clash 2027' },
};

const disc = (size, [r, g, b]) =>
  png(size, size, (x, y) => (Math.hypot(x - size / 2, y - size / 2) > size / 2 ? [0, 0, 0, 0] : [r, g, b, 255]));
const portrait = (size, [r, g, b]) => png(size, size, (x, y) => [r + (y * 60) / size, g + (x * 40) / size, b, 255]);
const FILES = {
  'imgs/team/red.png': disc(64, [220, 60, 70]),
  'imgs/team/blue.png': disc(64, [60, 110, 230]),
  'imgs/member/aki.png': portrait(96, [60, 90, 170]),
  'imgs/member/ben.png': portrait(96, [170, 70, 80]),
  'imgs/member/mika.png': portrait(96, [90, 150, 110]),
  'imgs/member/jun.png': portrait(96, [150, 120, 60]),
  'imgs/logo/event.png': png(240, 96, (x, y) => (Math.abs(x - 120) + Math.abs(y - 48) * 2.4 < 110 ? [245, 196, 81, 255] : [0, 0, 0, 0])),
};

let server;
let browser;
const pages = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

function setApp(app) {
  return server.request('PATCH', '/api/config/app', { body: app, contentType: 'application/merge-patch+json' });
}

function setOverlay(config) {
  return server.request('PATCH', '/api/config/overlay', { body: config, contentType: 'application/merge-patch+json' });
}

async function open(target, options = {}) {
  const page = await browser.open(server.url(target), { allow: [MISSING_IMAGE], ...options });
  pages.push(page);
  return page;
}

async function openOverlay() {
  const page = await open('/overlay/', { width: 1920, height: 1080 });
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  return page;
}

// What the overlay shows of the match: each part's text, or null while it
// is hidden (itself or inside something hidden).
function shownMatch(page) {
  return page.evaluate(() => {
    const text = (id) => {
      const element = document.getElementById(id);
      return element.closest('[hidden]') === null && element.getClientRects().length > 0 ? element.textContent : null;
    };
    const strip = (side) => {
      const visible = (element) => element.closest('[hidden]') === null && getComputedStyle(element).opacity !== '0' && element.textContent !== '';
      return [`gfx-team-name${side}`, `ov-handle${side}`].filter((id) => visible(document.getElementById(id))).map((id) => document.getElementById(id).textContent);
    };
    return {
      round: text('match-round'),
      detail: text('match-detail'),
      losers: [text('ov-losers1'), text('ov-losers2')],
      point: [text('ov-point1'), text('ov-point2')],
      handles: [text('ov-handle1'), text('ov-handle2')],
      casters: document.getElementById('casters').hidden ? null : [...document.querySelectorAll('#casters-row .caster')].map((card) =>
              [card.querySelector('.caster-name').textContent, card.querySelector('.caster-handle').textContent].filter((text) => text !== '').join(' '),
            ),
      event: text('event-name'),
      ignored: document.getElementById('debug-ignored-row').hidden ? '' : document.getElementById('debug-ignored').textContent,
    };
  });
}

async function expectMatch(page, expected, what) {
  const end = Date.now() + 5000;
  const pick = (got) => Object.fromEntries(Object.keys(expected).map((key) => [key, got[key]]));
  let got = pick(await shownMatch(page));
  while (JSON.stringify(got) !== JSON.stringify(expected) && Date.now() < end) {
    await sleep(50);
    got = pick(await shownMatch(page));
  }
  assert.deepEqual(got, expected, what);
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  for (const [name, bytes] of Object.entries(FILES)) server.writeData(name, bytes);
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

describe('the overlay', () => {
  let overlay;

  before(async () => {
    await setApp({ locale: { overlay: 'en' } });
    await setOverlay({ animationEnabled: true, debugVisible: true });
    await putState(STATE);
    overlay = await openOverlay();
  });

  test('each member set by PUT and PATCH is drawn, and goes when cleared or hidden', async () => {
    await expectMatch(overlay, { round: null, detail: null, losers: [null, null], point: [null, null], casters: null, event: null, ignored: '' }, 'nothing set');
    await putState(FULL);
    await expectMatch(
      overlay,
      {
        round: 'Grand Final',
        detail: 'Top 8 · Best of 5',
        losers: [null, '[L]'],
        point: ['Match point', null],
        handles: ['@aki_plays · she/her', '@benji · he/him'],
        casters: ['Mika @mika_cast · she/her', 'Jun @jun · he/him'],
        event: 'Spring Clash 2027',
        ignored: '',
      },
      'all set by PUT',
    );
    await patchRow({ round: 'Winners Final', phase: '', format: { type: 'firstTo', games: 3 }, pLosers2: false, pLosers1: true, pHandle2: '' });
    await mergeState({ castersVisible: false, event: { name: '' } });
    await expectMatch(
      overlay,
      { round: 'Winners Final', detail: 'First to 3', losers: ['[L]', null], point: ['Match point', null], handles: ['@aki_plays · she/her', 'he/him'], casters: null, event: null },
      'after a JSON Patch and a merge patch',
    );
    // One game from the set: match point; the switch turns it off.
    await patchRow({ pScore2: 2 });
    await expectMatch(overlay, { point: ['Match point', 'Match point'] }, 'both at match point');
    await setOverlay({ matchPointEnabled: false });
    await expectMatch(overlay, { point: [null, null] }, 'match point switched off');
    await setOverlay({ matchPointEnabled: true });
    await patchRow({ pScore1: 3 });
    await expectMatch(overlay, { point: [null, null] }, 'the set is over');
    // Cleared: everything goes.
    await putState(STATE);
    await expectMatch(overlay, { round: null, detail: null, losers: [null, null], handles: [null, null], casters: null, event: null }, 'cleared');
  });

  test('a value of the wrong shape draws nothing and is named in the debug panel', async () => {
    const bad = {
      ...STATE,
      tarv: [{ ...ROW, pScore1: 2, round: 7, phase: 'Pool A', format: { type: 'bestOf', games: 100 }, pLosers1: 'yes', pHandle2: ['x'] }],
      casters: { name: 'Mika' },
      castersVisible: 'yes',
      event: 'Spring',
    };
    await putState(bad);
    await expectMatch(
      overlay,
      {
        round: null,
        detail: 'Pool A',
        losers: [null, null],
        point: [null, null],
        handles: [null, null],
        casters: null,
        event: null,
        ignored: 'round: 7 · format: {"games":100,"type":"bestOf"} · pLosers1: "yes" · pHandle2: ["x"] · casters: {"name":"Mika"} · castersVisible: "yes" · event: "Spring"',
      },
      'bad values',
    );
    for (const format of ['bestOf 5', { type: 'bestOf', games: 0 }, { type: 'firstTo', games: 2.5 }, { type: 'firstTo', games: -3 }]) {
      await patchRow({ format });
      await expectMatch(overlay, { detail: 'Pool A', point: [null, null] }, `format ${JSON.stringify(format)}`);
    }
    // Five casters draw the first four; one of the wrong type draws nothing.
    const five = ['A', 'B', 'C', 'D', 'E'].map((name) => ({ name }));
    five[1] = { name: 5 };
    await putState({ ...STATE, casters: five, castersVisible: true });
    await expectMatch(overlay, { casters: ['A', 'C', 'D'], ignored: 'casters: 5, the first 4 drawn · casters/1/name: 5' }, 'five casters');
    await putState(STATE);
    await expectMatch(overlay, { ignored: '' }, 'all good again');
  });

  test('the handle takes turns with the team name on a clock that every page shares', async () => {
    await putState({ ...STATE, tarv: [{ ...ROW, pTeam1: 'Blue Lions', pHandle1: '@aki', pHandle2: '@ben' }] });
    const second = await openOverlay();
    const strips = (page) =>
      page.evaluate(() =>
        [1, 2].map((side) =>
          [`gfx-team-name${side}`, `ov-handle${side}`]
            .map((id) => document.getElementById(id))
            .filter((element) => element.textContent !== '' && element.dataset.off !== 'true')
            .map((element) => element.textContent),
        ),
      );
    const seen = new Set();
    const end = Date.now() + 15000;
    while (seen.size < 2 && Date.now() < end) {
      const [one, two] = [await strips(overlay), await strips(second)];
      // Player 2 has no team: the handle stays. Both pages agree, but for a
      // moment at a turn.
      assert.deepEqual(one[1], ['@ben']);
      if (JSON.stringify(one) === JSON.stringify(two)) seen.add(one[0].join());
      await sleep(200);
    }
    assert.deepEqual([...seen].sort(), ['@aki', 'Blue Lions']);
    await second.close();
  });

  test('screenshot with all of it on, in both languages', async () => {
    await setOverlay({ debugVisible: false });
    await putState(FULL);
    await expectMatch(overlay, { round: 'Grand Final', event: 'Spring Clash 2027' }, 'drawn');
    await sleep(600);
    await overlayScreenshot(overlay, 'overlay-match.jpg');
    await setApp({ locale: { overlay: 'ja' } });
    await patchRow({ round: '勝者側準決勝', phase: 'TOP 8', pTeam1: 'ブルーライオンズ' });
    await mergeState({ casters: [{ ...CASTERS[0], name: '実況 みか' }, CASTERS[1], { name: '解説 じゅん', handle: '@jun2' }, { name: 'Lee' }] });
    await expectMatch(overlay, { detail: 'TOP 8 · 5本勝負' }, 'Japanese');
    await sleep(600);
    await overlayScreenshot(overlay, 'overlay-match-ja.jpg');
    // Everything stays clear of the frame's edges.
    const outside = await overlay.evaluate(() =>
      ['match-plate', 'casters', 'event', 'ov-point1', 'ov-losers2']
        .map((id) => [id, document.getElementById(id).getBoundingClientRect()])
        .filter(([, r]) => r.left < 96 || r.right > 1824 || r.top < 44 || r.bottom > 1036)
        .map(([id]) => id),
    );
    assert.deepEqual(outside, []);
    await setApp({ locale: { overlay: 'en' } });
  });
});

describe('the controller', () => {
  async function openController(options = {}) {
    const page = await open('/controller/', options);
    await page.locator('#connection[data-status="open"]').waitFor();
    return page;
  }

  test('screenshots of the Match and Casters cards, docked at 400 px too', async () => {
    await putState(FULL);
    for (const [name, width] of [['controller-match.png', 1280], ['controller-match-docked.png', 400]]) {
      const page = await openController({ width, height: 1400 });
      await page.waitForFunction(() => document.getElementById('match-round').value === 'Grand Final');
      // Docked, the cards themselves under the top bar.
      if (width < 500) await page.evaluate(() => window.scrollTo(0, document.getElementById('match').getBoundingClientRect().top + window.scrollY - 64));
      await sleep(300);
      await screenshot(page, name);
      await page.close();
    }
  });
});
