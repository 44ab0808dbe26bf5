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

  const state = () => server.request('GET', '/api/state').then((text) => JSON.parse(text).data);
  const history = () => server.request('GET', '/api/state/history').then((text) => JSON.parse(text).history);

  async function expectNotice(page, text) {
    await page.waitForFunction((t) => [...document.querySelectorAll('.alert.notice')].some((e) => e.textContent.includes(t)), text, { timeout: 5000 });
  }

  async function historyWords(page) {
    await page.click('.tab[data-tab="history"]');
    await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length > 0);
    const words = await page.$$eval('#history-list .history-what', (items) => items.map((item) => item.textContent));
    await page.click('.tab[data-tab="main"]');
    return words;
  }

  before(async () => {
    await setApp({ locale: { controller: 'en', overlay: 'en' } });
  });

  test('+1 stops at the wins the format needs, from the page, the key and the score action; the set is over', async () => {
    await server.request('PATCH', '/api/config/controller', { body: { autoWin: false }, contentType: 'application/merge-patch+json' });
    await putState({ ...STATE, tarv: [{ ...ROW, pScore1: 1, format: { type: 'bestOf', games: 3 } }] });
    const page = await openController();
    await page.waitForFunction(() => document.getElementById('set-text').textContent === 'Best of 3: 2 wins take the set');
    assert.equal(await page.locator('#set-win').isVisible(), false);
    await page.click('#plus1');
    await page.waitForFunction(() => document.getElementById('score1').textContent === '2');
    await page.waitForFunction(() => document.getElementById('set-text').textContent === 'Aki wins the set 2–0');
    assert.equal(await page.locator('#set-win').isVisible(), true);
    // Past the end: nothing is sent, and the page says why.
    const versions = (await history()).length;
    await page.click('#plus1');
    await expectNotice(page, 'The set is over: Aki has the 2 wins it needs');
    await page.keyboard.press('q');
    assert.equal(await server.request('POST', '/api/score?player=1'), '2');
    await sleep(300);
    assert.equal((await history()).length, versions);
    assert.equal((await state()).tarv[0].pScore1, 2);
    // The offer plays the win animation; a score past the end, from an
    // older file, is shown as it is.
    await page.click('#set-win');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.winAnimeRequestId, 1);
    await patchRow({ pScore1: 4 });
    await page.waitForFunction(() => document.getElementById('score1').textContent === '4');
    // The format changed in the card: first to 5 lets the score go on.
    await page.selectOption('#match-format-type', 'firstTo');
    await page.fill('#match-format-games', '5');
    await page.locator('#match-format-games').blur();
    await server.expectSaved('json/tarv-state.json', (saved) => saved.tarv[0].format, { type: 'firstTo', games: 5 });
    await page.click('#plus1');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.tarv[0].pScore1, 5);
    await page.selectOption('#match-format-type', '');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.tarv[0].format, null);
    await page.close();
  });

  test('with autoWin the win animation plays once by itself when a set ends, whoever ended it', async () => {
    await server.request('PATCH', '/api/config/controller', { body: { autoWin: true }, contentType: 'application/merge-patch+json' });
    await putState({ ...STATE, tarv: [{ ...ROW, pScore2: 2, format: { type: 'firstTo', games: 3 } }] });
    const one = await openController();
    const two = await openController();
    await one.waitForFunction(() => document.getElementById('auto-win').checked);
    await sleep(300);
    await server.request('POST', '/api/score?player=2');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.winAnimeRequestId, 1);
    await sleep(800);
    assert.equal((await state()).winAnimeRequestId, 1, 'played once for two controllers');
    // Back under the end and over it again: once more.
    await server.request('POST', '/api/score?player=2&by=-1');
    await two.click('#plus2');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.winAnimeRequestId, 2);
    // Reloading a page on a set that is over plays nothing.
    await one.reload();
    await one.locator('#connection[data-status="open"]').waitFor();
    await sleep(800);
    assert.equal((await state()).winAnimeRequestId, 2);
    await server.request('PATCH', '/api/config/controller', { body: { autoWin: false }, contentType: 'application/merge-patch+json' });
    await one.close();
    await two.close();
  });

  test('the grand final reset is one change, told in the History view', async () => {
    await putState({ ...STATE, tarv: [{ ...ROW, round: 'Grand Final', pScore2: 2, pLosers2: true, format: { type: 'bestOf', games: 5 } }] });
    const page = await openController();
    await page.waitForFunction(() => document.getElementById('set-text').textContent.startsWith('Best of 5'));
    assert.equal(await page.locator('#set-reset').isVisible(), false);
    await page.click('#plus2');
    await page.locator('#set-reset').waitFor({ state: 'visible' });
    const before = (await history()).length;
    await page.click('#set-reset');
    await server.expectSaved('json/tarv-state.json', (saved) => {
      const { round, pLosers1, pLosers2, pScore1, pScore2 } = saved.tarv[0];
      return { round, pLosers1, pLosers2, pScore1, pScore2 };
    }, { round: 'Grand Final Reset', pLosers1: true, pLosers2: true, pScore1: 0, pScore2: 0 });
    assert.equal((await history()).length, before + 1);
    await page.locator('#set-reset').waitFor({ state: 'hidden' });
    const words = await historyWords(page);
    assert.equal(words[0], 'grand final reset');
    assert.equal(words[1], 'Player 2 score 2 → 3');
    await page.close();
  });

  test('the round and phase presets in the overlay\'s language, the operator\'s words of rounds.csv first', async () => {
    await putState(STATE);
    const page = await openController();
    const offered = async (id, typed) => {
      await page.fill(`#${id}`, '');
      await page.click(`#${id}`);
      await page.fill(`#${id}`, typed);
      const list = await page.getAttribute(`#${id}`, 'aria-controls');
      await page.waitForFunction((l) => !document.getElementById(l).hidden, list);
      return page.$$eval(`#${list} .suggest-option`, (items) => items.map((item) => item.textContent));
    };
    assert.deepEqual(await offered('match-round', 'semi'), ['Semi-Final', 'Winners Semi-Final', 'Losers Semi-Final']);
    assert.deepEqual((await offered('match-phase', 'top')).slice(0, 2), ['Top 8', 'Top 16']);
    // Picked with the keys: one change of the round.
    await offered('match-round', 'grand');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.tarv[0].round, 'Grand Final');
    await setApp({ locale: { overlay: 'ja' } });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await sleep(300);
    assert.deepEqual(await offered('match-round', '準決勝'), ['準決勝', '勝者側準決勝', '敗者側準決勝']);
    assert.deepEqual((await offered('match-phase', 'プール')).slice(0, 2), ['プール A', 'プール B']);
    // The operator's words: a BOM, CRLF, empty lines, a line of bad UTF-8
    // and 5000 lines in all still load; the bad line is left out.
    const lines = ['Day 2 Semis', '', 'Semis, Day 1', '"Semi Showcase, Main Stage"'];
    for (let n = 0; n < 4996; n += 1) lines.push(`Extra ${n}`);
    const text = Buffer.concat([Buffer.from(`\uFEFF${lines.slice(0, 2).join('\r\n')}\r\n`), Buffer.from([0x53, 0x65, 0x6d, 0x69, 0xff, 0x0d, 0x0a]), Buffer.from(lines.slice(2).join('\r\n'))]);
    // Copied in by hand: the assets API takes only valid UTF-8.
    server.writeData('csv/rounds.csv', text);
    await page.waitForFunction(async () => {
      const listing = await (await fetch('/api/assets')).json();
      return listing.assets.some((asset) => asset.name === 'rounds.csv');
    });
    await sleep(1000);
    assert.deepEqual(await offered('match-round', 'semi'), ['Semis, Day 1', 'Semi Showcase, Main Stage', 'Day 2 Semis']);
    assert.deepEqual((await offered('match-round', 'Extra 4995')), ['Extra 4995']);
    await page.keyboard.press('Escape');
    await setApp({ locale: { overlay: 'en' } });
    await page.close();
  });

  test('the casters: added, filled from the roster, reordered, removed and shown', async () => {
    server.writeData('csv/players.csv', 'name,team,memberImage,handle,pronouns\r\nMika Sato,Casters,mika.png,@mika_cast,she/her\r\nJun Ito,,jun.png,@jun,he/him\r\n');
    await putState(STATE);
    const page = await openController();
    await page.waitForFunction(() => document.getElementById('roster-hint').textContent.includes('2'));
    await page.click('#caster-add');
    await page.locator('#caster-list .caster-row[data-index="0"]').waitFor({ state: 'visible' });
    const name = (at) => `#caster-list .caster-row[data-index="${at}"] .caster-name`;
    await page.click(name(0));
    await page.fill(name(0), 'mika');
    await page.locator('.suggest-list:not([hidden]) .suggest-option').first().click();
    await server.expectSaved('json/tarv-state.json', (saved) => saved.casters, [{ name: 'Mika Sato', handle: '@mika_cast', pronouns: 'she/her', image: 'mika.png' }]);
    await page.click('#caster-add');
    await page.locator('#caster-list .caster-row[data-index="1"]').waitFor({ state: 'visible' });
    await page.fill(name(1), 'Lee');
    await page.locator(name(1)).blur();
    await server.expectSaved('json/tarv-state.json', (saved) => saved.casters.map((c) => c.name), ['Mika Sato', 'Lee']);
    await page.click('#caster-list .caster-row[data-index="1"] .caster-up');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.casters.map((c) => c.name), ['Lee', 'Mika Sato']);
    await page.click('#casters-visible');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.castersVisible, true);
    await page.click('#caster-list .caster-row[data-index="0"] .caster-remove');
    await server.expectSaved('json/tarv-state.json', (saved) => saved.casters.map((c) => c.name), ['Mika Sato']);
    const words = await historyWords(page);
    assert.deepEqual(words.slice(0, 2), ['caster 1: Lee → —', 'casters shown']);
    await page.close();
  });

  test('handle, pronouns and [L] per player: typed, picked from the roster, saved to it, and moved by the swap', async () => {
    server.writeData('csv/players.csv', 'name,team,handle,pronouns\r\nAki,Blue Lions,@aki_plays,she/her\r\n');
    await putState({ ...STATE, tarv: [{ ...ROW, round: 'Winners Final' }] });
    const page = await openController();
    await page.waitForFunction(() => document.getElementById('roster-hint').textContent.includes('1'));
    await page.fill('#name1', 'Ak');
    await page.locator('#roster-list1 .roster-option').first().click();
    await server.expectSaved('json/tarv-state.json', (saved) => [saved.tarv[0].pHandle1, saved.tarv[0].pPronouns1], ['@aki_plays', 'she/her']);
    await page.fill('#handle2', '@benji');
    await page.fill('#pronouns2', 'he/him');
    await page.locator('#pronouns2').blur();
    await page.check('#losers2');
    await server.expectSaved('json/tarv-state.json', (saved) => [saved.tarv[0].pHandle2, saved.tarv[0].pPronouns2, saved.tarv[0].pLosers2], ['@benji', 'he/him', true]);
    await page.fill('#match-round', 'Grand Final');
    await page.keyboard.press('Escape');
    await page.fill('#match-round', 'Grand Final');
    await page.locator('#match-round').blur();
    await server.expectSaved('json/tarv-state.json', (saved) => saved.tarv[0].round, 'Grand Final');
    // Save to roster writes the handle and pronouns.
    await page.click('#roster-save2');
    await expectNotice(page, 'Added Ben');
    const roster = (await (await fetch(server.url('/api/csv/players'))).text()).split('\r\n');
    assert.equal(roster[2], 'Ben,,@benji,he/him,,,');
    // The swap moves them with their player.
    await page.click('#swap');
    await server.expectSaved('json/tarv-state.json', (saved) => {
      const row = saved.tarv[0];
      return [row.pName1, row.pHandle1, row.pPronouns1, row.pLosers1, row.pName2, row.pHandle2, row.pPronouns2, row.pLosers2];
    }, ['Ben', '@benji', 'he/him', true, 'Aki', '@aki_plays', 'she/her', undefined]);
    const words = await historyWords(page);
    assert.equal(words[0], 'names swapped');
    assert.ok(words.includes('round: Winners Final → Grand Final'), words.join(' | '));
    assert.ok(words.includes('player 2 marked [L]'), words.join(' | '));
    assert.ok(words.includes('player 2 pronouns: — → he/him'), words.join(' | '));
    await page.close();
  });

  test('screenshots of the Match and Casters cards, docked at 400 px too', async () => {
    // The [L] side has taken the grand final: both offers show.
    await putState({ ...FULL, tarv: [{ ...FULL_ROW, pScore2: 3 }] });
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
