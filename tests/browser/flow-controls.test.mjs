// The show's flow in the controller: the scene bar (in Main, in the Flow
// tab and in the docked view), the timers' buttons and the time they show,
// up next edited and loaded, the lower-third queue, the sponsors, and the
// History view's words for all of them, in headless Chromium against the
// real server. Every button sends one request of the server's actions;
// what the pages show follows the server's state. The tests share one
// server and run in order; each sets the show up as it needs it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, png, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
const ACTION = /^\/api\/(scene|timers|up-next|lower-thirds)\b/;

const ROW = { pName1: 'Aki', pName2: 'Ben', pScore1: 2, pScore2: 1 };
const STATE = { stingerRequestId: 0, winAnimeRequestId: 0, tarv: [ROW] };
const CASTERS = [{ name: 'Mika', handle: '@mika_cast', pronouns: 'she/her', image: 'mika.png' }];

const player = (name, members = {}) => ({ name, team: '', teamImage: '', memberImage: '', standingImage: '', handle: '', pronouns: '', ...members });

let server;
let browser;
const pages = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A page of the controller whose action requests are kept, in order, as
// "POST /api/...?query".
async function openController(target = '/controller/', { width = 1280, height = 900 } = {}) {
  const page = await browser.open(server.url(target), { width, height, allow: [NO_ROSTER] });
  pages.push(page);
  page.actions = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (ACTION.test(url.pathname)) page.actions.push(`${request.method()} ${url.pathname}${url.search}`);
  });
  await page.locator('#connection[data-status="open"]').waitFor();
  await page.locator('.tab[data-tab="main"]', { hasText: 'Main' }).waitFor({ state: 'attached' });
  return page;
}

function putState(state) {
  return server.request('PUT', '/api/state', { body: state });
}

async function state() {
  return JSON.parse(await server.request('GET', '/api/state')).data;
}

async function history() {
  return JSON.parse(await server.request('GET', '/api/state/history')).history;
}

async function until(condition, timeout = 8000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    assert.ok(Date.now() < end, 'waited too long');
    await sleep(50);
  }
}

function expectSaved(pick, expected) {
  return server.expectSaved('json/tarv-state.json', pick, expected, 5000);
}

// Waits until the page has sent `count` action requests since `from`, and
// gives them.
async function actionsSent(page, from, count) {
  const end = Date.now() + 5000;
  while (page.actions.length < from + count && Date.now() < end) await sleep(20);
  await sleep(100); // nothing more follows
  return page.actions.slice(from);
}

// Presses `selector` and expects exactly the requests `expected` from it.
async function press(page, selector, expected) {
  const from = page.actions.length;
  await page.click(selector);
  assert.deepEqual(await actionsSent(page, from, expected.length), expected, selector);
}

// The scenes that the page's scene bars mark as on air, one per bar.
function marked(page) {
  return page.$$eval('.scene-bar', (bars) => bars.map((bar) => [...bar.querySelectorAll('.scene-btn[aria-pressed="true"]')].map((b) => b.dataset.scene).join()));
}

async function expectMarked(page, scene) {
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll('.scene-bar')].every((bar) => bar.querySelector('.scene-btn[aria-pressed="true"]')?.dataset.scene === wanted),
    scene,
    { timeout: 5000 },
  );
  const bars = await marked(page);
  assert.ok(bars.length >= 1 && bars.every((one) => one === scene), bars.join(' | '));
}

// Whether a timer's face shows, on the frame checked, what the state and
// the page's estimate of the server's clock make of it: the face is drawn
// on the frame's start, the check a moment later, so either moment counts.
function faceMatchesClock(page, selector) {
  return page.evaluate(async (face) => {
    const { readTimers, timerShown } = await import('/shared/flow-members.js');
    const conn = window.tarvController.conn;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const now = conn.serverNow();
    const timer = readTimers(conn.documents.state).timers.get('main');
    const shown = document.querySelector(face).textContent;
    const texts = [now, now - 40].map((at) => timerShown(timer, at).text);
    return { shown, texts, ok: texts.includes(shown) };
  }, selector);
}

async function faceText(page, selector) {
  return page.locator(selector).textContent();
}

// The History view's words, newest first: [what, who].
async function historyWords(page, count) {
  await page.click('.tab[data-tab="history"]');
  await page.waitForFunction((n) => document.querySelectorAll('#history-list .history-item').length >= n, count, { timeout: 5000 });
  await sleep(300);
  return page.$$eval('#history-list .history-item', (items) =>
    items.map((item) => [item.querySelector('.history-what').textContent, item.querySelector('.history-who').textContent]),
  );
}

before(async () => {
  server = await Server.start();
  const badge = (rgb) => png(64, 64, (x, y) => ((x - 32) ** 2 + (y - 32) ** 2 < 24 ** 2 ? [...rgb.map((c) => Math.min(255, c + 90)), 255] : [...rgb, 255]));
  const logo = (rgb) => png(160, 64, (x, y) => (Math.abs(x - 80) / 70 + Math.abs(y - 32) / 26 < 1 ? [...rgb, 255] : [0, 0, 0, 0]));
  server.writeData('imgs/member/mika.png', badge([90, 150, 110]));
  server.writeData('imgs/member/ren.png', badge([60, 90, 170]));
  server.writeData('imgs/team/lions.png', badge([200, 120, 20]));
  server.writeData('imgs/logo/acme.png', logo([220, 70, 70]));
  server.writeData('imgs/logo/nova.png', logo([70, 130, 230]));
  server.writeData('imgs/logo/zest.png', logo([240, 190, 60]));
  server.writeData(
    'csv/players.csv',
    'name,team,teamImage,memberImage,standingImage,handle,pronouns\r\nNakamura Ren,Blue Lions,lions.png,ren.png,,@ren,he/him\r\nKamiya Sora,Red Hawks,,,,,\r\n',
  );
  // The round's words are offered in the overlay's language.
  await server.request('PATCH', '/api/config/app', { body: { locale: { controller: 'en', overlay: 'en' } }, contentType: 'application/merge-patch+json' });
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

describe('the scene bar', () => {
  test('a press sends one scene action, every bar marks the scene on air, whoever changed it', async () => {
    await putState({ ...STATE, scene: 'game' });
    const controller = await openController();
    const docked = await openController('/controller/?view=dock', { width: 360, height: 900 });
    await expectMarked(controller, 'game');
    await expectMarked(docked, 'game');
    assert.equal(await marked(controller).then((bars) => bars.length), 3, 'Main, Flow and the docked view each have a bar');
    assert.equal(await docked.isVisible('.tabs'), false, 'the docked view has no tabs');

    await press(controller, '#panel-main .scene-btn[data-scene="break"]', ['POST /api/scene?name=break&stinger=on']);
    await expectSaved((saved) => [saved.scene, saved.stingerRequestId], ['break', 1]);
    await expectMarked(controller, 'break');
    await expectMarked(docked, 'break');
    // The scene on air again sends nothing.
    await press(docked, '#panel-dock .scene-btn[data-scene="break"]', []);

    // Without the stinger: the switch is the controller config's, on every bar.
    await docked.click('#panel-dock .scene-stinger');
    await server.expectSaved('json/controller-config.json', (saved) => saved.sceneStinger, false);
    await controller.waitForFunction(() => [...document.querySelectorAll('.scene-stinger input')].every((input) => !input.checked));
    await press(docked, '#panel-dock .scene-btn[data-scene="casters"]', ['POST /api/scene?name=casters&stinger=off']);
    await expectSaved((saved) => [saved.scene, saved.stingerRequestId], ['casters', 1]);
    await expectMarked(controller, 'casters');

    // Changed by another page (a button panel's request), and by a patch.
    await server.request('POST', '/api/scene?name=victory');
    await expectMarked(controller, 'victory');
    await expectMarked(docked, 'victory');
    await server.request('PATCH', '/api/state', { body: { scene: 'ending' }, contentType: 'application/merge-patch+json' });
    await expectMarked(docked, 'ending');
    // An unknown scene counts as the game.
    await server.request('PATCH', '/api/state', { body: { scene: 'nowhere' }, contentType: 'application/merge-patch+json' });
    await expectMarked(controller, 'game');
    await docked.click('#panel-dock .scene-stinger');
    await server.expectSaved('json/controller-config.json', (saved) => saved.sceneStinger, true);
    await docked.context().close();
  });

  test('Undo takes a scene change back, its stinger included', async () => {
    await putState({ ...STATE, scene: 'game', stingerRequestId: 4 });
    const controller = await openController();
    await expectMarked(controller, 'game');
    await press(controller, '#panel-main .scene-btn[data-scene="starting"]', ['POST /api/scene?name=starting&stinger=on']);
    await expectSaved((saved) => [saved.scene, saved.stingerRequestId], ['starting', 5]);
    await expectMarked(controller, 'starting');
    await controller.click('#undo');
    // The version before it: the scene, and the stinger's counter moved
    // again in the same change, so the overlay covers the way back too.
    await expectSaved((saved) => [saved.scene, saved.stingerRequestId], ['game', 4]);
    await expectMarked(controller, 'game');
    const [undo] = await history();
    assert.equal(undo.by, 'revert');
    assert.deepEqual(undo.patch.filter((op) => op.op !== 'test').map((op) => op.path).sort(), ['/scene', '/stingerRequestId']);
    await controller.context().close();
  });
});

describe('the timers', () => {
  test('each button is one timer action; the face follows the state on the server\'s clock', async () => {
    await putState(STATE);
    const controller = await openController();
    const docked = await openController('/controller/?view=dock', { width: 360, height: 900 });
    await controller.click('.tab[data-tab="flow"]');
    const card = '#timers .timer-card[data-timer="main"]';
    // "main" before the state has it: the server's five minutes, ready.
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-time`).textContent === '05:00', card);
    assert.equal(await faceText(docked, '#dock-timer .timer-time'), '05:00');
    assert.equal(await controller.isDisabled(`${card} .timer-toggle`), true, 'nothing to pause before a start');

    await press(controller, `${card} .timer-start`, ['POST /api/timers/main/start']);
    await expectSaved((saved) => saved.timers?.main?.running, true);
    // It runs: the face moves on by itself, on both pages, as the clock says.
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-time`).textContent === '04:58', card, { timeout: 5000 });
    for (const [page, face] of [[controller, `${card} .timer-time`], [docked, '#dock-timer .timer-time']]) {
      const check = await faceMatchesClock(page, face);
      assert.ok(check.ok, JSON.stringify(check));
    }
    assert.equal(await controller.getAttribute(`${card} .timer-controls`, 'data-state'), 'running');

    await press(controller, `${card} .timer-toggle`, ['POST /api/timers/main/pause']);
    await expectSaved((saved) => saved.timers.main.running, false);
    const paused = (await state()).timers.main;
    const pausedText = await controller.waitForFunction(
      ([c, left]) => {
        const text = document.querySelector(`${c} .timer-time`).textContent;
        const seconds = Math.ceil(left / 1000);
        return text === `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}` && text;
      },
      [card, paused.durationMs - paused.elapsedMs],
    ).then((handle) => handle.jsonValue());
    await sleep(1200);
    assert.equal(await faceText(controller, `${card} .timer-time`), pausedText, 'a paused timer stands still');
    assert.equal(await faceText(docked, '#dock-timer .timer-time'), pausedText);
    assert.equal(await docked.locator('#dock-timer .timer-toggle span').textContent(), 'Resume');

    // +1:00 and -1:00 on what it shows, from the docked view too.
    await press(docked, '#dock-timer .timer-plus', ['POST /api/timers/main/add?ms=60000']);
    await expectSaved((saved) => saved.timers.main.durationMs - saved.timers.main.elapsedMs, paused.durationMs - paused.elapsedMs + 60000);
    await press(controller, `${card} .timer-minus`, ['POST /api/timers/main/add?ms=-60000']);
    await expectSaved((saved) => saved.timers.main.durationMs - saved.timers.main.elapsedMs, paused.durationMs - paused.elapsedMs);
    await press(docked, '#dock-timer .timer-toggle', ['POST /api/timers/main/resume']);
    await expectSaved((saved) => saved.timers.main.running, true);
    await press(controller, `${card} .timer-reset`, ['POST /api/timers/main/reset']);
    await expectSaved((saved) => [saved.timers.main.running, saved.timers.main.elapsedMs], [false, 0]);
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-time`).textContent === '05:00', card);

    // Counting to a time of day, two hours from now on the desk's clock.
    const later = new Date(Date.now() + 2 * 3600 * 1000);
    const hhmm = `${String(later.getHours()).padStart(2, '0')}:${String(later.getMinutes()).padStart(2, '0')}`;
    await controller.fill(`${card} .timer-until-time`, hhmm);
    await press(controller, `${card} .timer-until-go`, [`POST /api/timers/main/until?time=${encodeURIComponent(hhmm)}`]);
    await expectSaved((saved) => [saved.timers.main.mode, saved.timers.main.running], ['until', true]);
    const until = new Date((await state()).timers.main.untilEpochMs);
    assert.equal(`${String(until.getHours()).padStart(2, '0')}:${String(until.getMinutes()).padStart(2, '0')}`, hhmm);
    await controller.waitForFunction((c) => /^[12]:[0-5]\d:[0-5]\d$/.test(document.querySelector(`${c} .timer-time`).textContent), card);
    const check = await faceMatchesClock(controller, `${card} .timer-time`);
    assert.ok(check.ok, JSON.stringify(check));
    await docked.context().close();
    await controller.context().close();
  });

  test('settings are patches of the timer\'s own members; a broken timer shows as such', async () => {
    await putState(STATE);
    const controller = await openController();
    await controller.click('.tab[data-tab="flow"]');
    const card = '#timers .timer-card[data-timer="main"]';
    await controller.locator(`${card} .timer-label-field`).waitFor();
    // The first setting makes the whole timer, as the server would.
    await controller.fill(`${card} .timer-label-field`, 'Back in');
    await controller.press(`${card} .timer-label-field`, 'Enter');
    await expectSaved((saved) => saved.timers?.main, {
      label: 'Back in', mode: 'countdown', durationMs: 300000, untilEpochMs: null, startedAtEpochMs: null, elapsedMs: 0, running: false, endText: '', endScene: '',
    });
    assert.deepEqual((await history())[0].patch.map((op) => op.path), ['/timers']);
    // Typing goes on through the broadcasts of its own saves and of others'.
    await controller.click(`${card} .timer-label-field`);
    await controller.keyboard.press('End');
    await controller.keyboard.type(' soon');
    await expectSaved((saved) => saved.timers.main.label, 'Back in soon');
    await server.request('PATCH', '/api/state', { body: { castersVisible: true }, contentType: 'application/merge-patch+json' });
    await controller.keyboard.type('!');
    await expectSaved((saved) => saved.timers.main.label, 'Back in soon!');
    assert.equal(await controller.evaluate(() => document.activeElement.className), 'timer-label-field');
    await controller.press(`${card} .timer-label-field`, 'Enter');
    await controller.fill(`${card} .timer-duration`, '4:30');
    await controller.press(`${card} .timer-duration`, 'Enter');
    await expectSaved((saved) => saved.timers.main.durationMs, 270000);
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-time`).textContent === '04:30', card);
    await controller.fill(`${card} .timer-duration`, 'soon');
    await controller.press(`${card} .timer-duration`, 'Enter');
    await controller.locator('.alert.request', { hasText: 'Type the length as 5, 4:30 or 1:15:00' }).waitFor();
    assert.equal(await controller.inputValue(`${card} .timer-duration`), '04:30');
    await controller.fill(`${card} .timer-end-text`, 'Starting!');
    await controller.press(`${card} .timer-end-text`, 'Enter');
    await expectSaved((saved) => saved.timers.main.endText, 'Starting!');
    await controller.selectOption(`${card} .timer-end-scene`, 'game');
    await expectSaved((saved) => saved.timers.main.endScene, 'game');
    await controller.selectOption(`${card} .timer-mode`, 'countup');
    await expectSaved((saved) => saved.timers.main.mode, 'countup');
    // The last three went in as patches of their own members.
    const kinds = (await history()).slice(0, 3).map((change) => [change.by, change.patch.filter((op) => op.op !== 'test').map((op) => op.path).join()]);
    assert.deepEqual(kinds, [['json-patch', '/timers/main/mode'], ['json-patch', '/timers/main/endScene'], ['json-patch', '/timers/main/endText']]);
    const words = (await historyWords(controller, 6)).map(([what]) => what);
    for (const line of [
      'timer main mode: Count down → Count up',
      'timer main at the end: No change → Game',
      'timer main end text: none → Starting!',
      'timer main length: 05:00 → 04:30',
      'timer main label: Back in soon → Back in soon!',
      'timer main made: Back in, Count down, 05:00',
    ]) assert.ok(words.includes(line), `${line} in: ${words.join(' | ')}`);
    await controller.click('.tab[data-tab="flow"]');

    await server.request('PATCH', '/api/state', { body: { timers: { main: { mode: 'sideways' } } }, contentType: 'application/merge-patch+json' });
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-controls`).dataset.state === 'broken', card);
    assert.equal(await faceText(controller, `${card} .timer-time`), '--:--');
    assert.equal(await controller.isVisible(`${card} .timer-broken`), true);
    await controller.context().close();
  });
});

describe('up next', () => {
  test('matches are made from the roster and typed, moved and removed; loading is one change', async () => {
    await putState({ ...STATE, tarv: [{ ...ROW, pLosers1: true, round: 'Pools', format: { type: 'firstTo', games: 2 } }] });
    const controller = await openController();
    await controller.click('.tab[data-tab="flow"]');
    await controller.waitForFunction(() => document.querySelector('#roster-hint').textContent.includes('2'));
    assert.equal(await controller.isDisabled('#up-next-load'), true, 'nothing to load');

    await controller.click('#up-next-add');
    const row = (at) => `#up-next-list .up-next-row[data-index="${at}"]`;
    // The new match's first name has the focus: the roster offers names.
    await controller.waitForFunction((r) => document.activeElement === document.querySelector(`${r} .up-next-name`), row(0));
    await controller.keyboard.type('ren');
    await controller.locator('.suggest-list:not([hidden]) .suggest-option', { hasText: 'Nakamura Ren' }).click();
    await expectSaved((saved) => saved.upNext?.[0]?.p1, player('Nakamura Ren', { team: 'Blue Lions', teamImage: 'lions.png', memberImage: 'ren.png', handle: '@ren', pronouns: 'he/him' }));
    await controller.waitForFunction((r) => document.querySelector(`${r} .up-next-detail`).textContent === 'Blue Lions · @ren', row(0));
    // A name not in the roster is typed, the round offered from the words.
    await controller.fill(`${row(0)} .up-next-player[data-side="2"] .up-next-name`, 'Guest Player');
    await controller.press(`${row(0)} .up-next-player[data-side="2"] .up-next-name`, 'Enter');
    await controller.click(`${row(0)} .up-next-round`);
    await controller.keyboard.type('Winners Fin');
    await controller.locator('.suggest-list:not([hidden]) .suggest-option', { hasText: /^Winners Final$/ }).click();
    await controller.selectOption(`${row(0)} .up-next-format-type`, 'bestOf');
    await expectSaved((saved) => saved.upNext[0], {
      p1: player('Nakamura Ren', { team: 'Blue Lions', teamImage: 'lions.png', memberImage: 'ren.png', handle: '@ren', pronouns: 'he/him' }),
      p2: player('Guest Player'),
      round: 'Winners Final',
      format: { type: 'bestOf', games: 3 },
    });

    // A second and a third, moved and removed.
    await server.request('PATCH', '/api/state', {
      body: [
        { op: 'add', path: '/upNext/-', value: { p1: player('Kamiya Sora'), p2: player('Okada Kanon'), round: 'Losers Final' } },
        { op: 'add', path: '/upNext/-', value: { p1: player('Ito Mei'), p2: player('Sato Yui'), round: 'Pools' } },
      ],
      contentType: 'application/json-patch+json',
    });
    await controller.locator(row(2)).waitFor();
    await controller.click(`${row(0)} .up-next-down`);
    await expectSaved((saved) => saved.upNext.map((match) => match.p1.name), ['Kamiya Sora', 'Nakamura Ren', 'Ito Mei']);
    await controller.click(`${row(2)} .up-next-remove`);
    await controller.click(`${row(1)} .up-next-up`);
    await expectSaved((saved) => saved.upNext.map((match) => match.p1.name), ['Nakamura Ren', 'Kamiya Sora']);

    const changes = (await history()).length;
    await press(controller, '#up-next-load', ['POST /api/up-next/load']);
    await controller.locator('.alert.notice', { hasText: 'Loaded: Nakamura Ren vs Guest Player' }).waitFor();
    await expectSaved((saved) => saved.upNext.map((match) => match.p1.name), ['Kamiya Sora']);
    const saved = (await state()).tarv[0];
    assert.deepEqual(
      [saved.pName1, saved.pTeam1, saved.pTeamImage1, saved.pMemberImage1, saved.pHandle1, saved.pPronouns1, saved.pName2, saved.pScore1, saved.pScore2, saved.round, saved.format, saved.pLosers1 === true],
      ['Nakamura Ren', 'Blue Lions', 'lions.png', 'ren.png', '@ren', 'he/him', 'Guest Player', 0, 0, 'Winners Final', { type: 'bestOf', games: 3 }, false],
    );
    const all = await history();
    assert.equal(all.length, changes + 1, 'one change');
    const paths = all[0].patch.map((op) => op.path);
    assert.ok(paths.includes('/upNext/0') && paths.includes('/tarv/0/pName1') && paths.includes('/tarv/0/pScore1'), paths.join());
    // The main panel and the docked view follow.
    await controller.click('.tab[data-tab="main"]');
    await controller.waitForFunction(() => document.querySelector('#name1').value === 'Nakamura Ren' && document.querySelector('#score1').textContent === '0');
    const docked = await openController('/controller/?view=dock', { width: 360, height: 900 });
    await docked.waitForFunction(() => document.querySelector('#dock-next-match').textContent === 'Kamiya Sora vs Okada Kanon');
    assert.equal(await docked.locator('#dock-next-detail').textContent(), 'Losers Final');
    await press(docked, '#dock-next-load', ['POST /api/up-next/load']);
    await docked.waitForFunction(() => document.querySelector('#dock-next-match').textContent === 'No match up next');
    assert.equal(await docked.isDisabled('#dock-next-load'), true);
    await docked.context().close();
    await controller.context().close();
  });
});

describe('the lower thirds', () => {
  test('items from a caster, a player and typed; take, next, a cued take and off, one request each', async () => {
    await putState({ ...STATE, casters: CASTERS, tarv: [{ ...ROW, pTeam1: 'Blue Lions', pHandle1: '@aki', pMemberImage1: 'ren.png' }] });
    const controller = await openController();
    await controller.click('.tab[data-tab="flow"]');
    const row = (at) => `#lt-list .lt-row[data-index="${at}"]`;
    await controller.selectOption('#lt-add-caster', { label: 'Mika' });
    await controller.locator(row(0)).waitFor();
    await controller.selectOption('#lt-add-player', { label: 'P1 · Aki' });
    await controller.locator(row(1)).waitFor();
    await controller.click('#lt-add');
    await controller.waitForFunction((r) => document.activeElement === document.querySelector(`${r} .lt-line1`), row(2));
    await controller.keyboard.type('Prize pool');
    await controller.keyboard.press('Enter');
    await controller.fill(`${row(2)} .lt-line2`, '$5,000');
    await controller.press(`${row(2)} .lt-line2`, 'Enter');
    await controller.fill(`${row(2)} .lt-seconds`, '');
    await controller.press(`${row(2)} .lt-seconds`, 'Tab');
    await expectSaved(
      (saved) => saved.lowerThirds?.items?.map(({ line1, line2, image, seconds }) => [line1, line2, image, seconds]),
      [['Mika', '@mika_cast · she/her', 'mika.png', 10], ['Aki', 'Blue Lions · @aki', 'ren.png', 10], ['Prize pool', '$5,000', '', null]],
    );
    const ids = (await state()).lowerThirds.items.map((item) => item.id);
    assert.equal(new Set(ids).size, 3, 'each item has an id of its own');

    // Take, nothing cued: the server's next, the first.
    assert.equal(await controller.locator('#lt-take .lt-take-what').textContent(), 'Mika — @mika_cast · she/her');
    await press(controller, '#lt-take', ['POST /api/lower-thirds/next']);
    await expectSaved((saved) => saved.lowerThirds.onAir?.id, ids[0]);
    await controller.waitForFunction((r) => document.querySelector(r).dataset.onAir === 'true', row(0));
    await controller.waitForFunction((r) => /^On air · 00:(0\d|10)$/.test(document.querySelector(`${r} .lt-badge`).textContent), row(0));
    assert.equal(await controller.locator('#lt-on-air-text').textContent(), 'Mika — @mika_cast · she/her');
    // Next: the one after it; a cued item: what Take takes.
    await press(controller, '#lt-next', ['POST /api/lower-thirds/next']);
    await expectSaved((saved) => saved.lowerThirds.onAir?.id, ids[1]);
    await controller.click(`${row(2)} .lt-cue`);
    assert.equal(await controller.locator('#lt-take .lt-take-what').textContent(), 'Prize pool — $5,000');
    await press(controller, '#lt-take', ['POST /api/lower-thirds/take?id=' + ids[2]]);
    await expectSaved((saved) => [saved.lowerThirds.onAir?.id, saved.lowerThirds.onAir?.until], [ids[2], null]);
    await controller.waitForFunction((r) => document.querySelector(`${r} .lt-badge`).textContent === 'On air', row(2));
    await press(controller, `${row(0)} .lt-take-one`, ['POST /api/lower-thirds/take?id=' + ids[0]]);
    await expectSaved((saved) => saved.lowerThirds.onAir?.id, ids[0]);
    await press(controller, '#lt-off', ['POST /api/lower-thirds/off']);
    await expectSaved((saved) => saved.lowerThirds.onAir, null);
    await controller.waitForFunction(() => document.querySelector('#lt-on-air-text').textContent === 'Nothing on air');
    assert.equal(await controller.isDisabled('#lt-off'), true);

    // The docked view: the same three buttons, the cue as a list.
    const docked = await openController('/controller/?view=dock', { width: 360, height: 900 });
    await docked.waitForFunction(() => document.querySelector('#dock-lt-cue').options.length === 4);
    await docked.selectOption('#dock-lt-cue', ids[1]);
    await press(docked, '#dock-lt-take', ['POST /api/lower-thirds/take?id=' + ids[1]]);
    await docked.waitForFunction(() => document.querySelector('#dock-lt-now').textContent === 'Aki — Blue Lions · @aki');
    await press(docked, '#dock-lt-off', ['POST /api/lower-thirds/off']);
    await docked.context().close();

    // An item on air that is removed goes off air with it, in one change.
    await press(controller, `${row(1)} .lt-take-one`, ['POST /api/lower-thirds/take?id=' + ids[1]]);
    await expectSaved((saved) => saved.lowerThirds.onAir?.id, ids[1]);
    await controller.click(`${row(1)} .lt-remove`);
    await expectSaved((saved) => [saved.lowerThirds.items.length, saved.lowerThirds.onAir], [2, null]);
    await controller.context().close();
  });
});

describe('the History view', () => {
  test('tells the flow\'s changes in words, the server\'s own as the server\'s', async () => {
    await putState({ ...STATE, scene: 'game', casters: CASTERS, upNext: [{ p1: player('Cid'), p2: player('Dee'), round: 'Top 8' }] });
    const controller = await openController();
    await controller.click('.tab[data-tab="flow"]');
    const card = '#timers .timer-card[data-timer="main"]';
    await controller.locator(`${card} .timer-start`).waitFor();
    await controller.click(`${card} .timer-start`);
    await expectSaved((saved) => saved.timers?.main?.running, true);
    await controller.click(`${card} .timer-toggle`);
    await expectSaved((saved) => saved.timers.main.running, false);
    const paused = (await state()).timers.main;
    const left = Math.ceil((paused.durationMs - paused.elapsedMs) / 1000);
    const pausedAt = `${String(Math.floor(left / 60)).padStart(2, '0')}:${String(left % 60).padStart(2, '0')}`;
    await controller.click(`${card} .timer-plus`);
    await expectSaved((saved) => saved.timers.main.durationMs, paused.durationMs + 60000);
    await controller.click(`${card} .timer-toggle`);
    await expectSaved((saved) => saved.timers.main.running, true);
    await controller.click(`${card} .timer-reset`);
    await expectSaved((saved) => saved.timers.main.running, false);
    await controller.fill(`${card} .timer-until-time`, '19:30');
    await controller.click(`${card} .timer-until-go`);
    await expectSaved((saved) => saved.timers.main.mode, 'until');
    await controller.click('#panel-flow .scene-btn[data-scene="break"]');
    await expectSaved((saved) => saved.scene, 'break');
    await controller.click('#up-next-load');
    await expectSaved((saved) => saved.upNext.length, 0);
    await controller.click('#sponsor-add');
    await controller.click('#picker-grid .picker-tile[data-value="nova.png"]');
    await expectSaved((saved) => saved.sponsors?.images, ['nova.png']);
    await controller.click('#sponsors-visible');
    await expectSaved((saved) => saved.sponsors.visible, true);
    // An item of one second, which the server takes off by itself.
    await controller.selectOption('#lt-add-caster', { label: 'Mika' });
    await expectSaved((saved) => saved.lowerThirds?.items?.length, 1);
    await controller.fill('#lt-list .lt-row[data-index="0"] .lt-seconds', '1');
    await controller.press('#lt-list .lt-row[data-index="0"] .lt-seconds', 'Tab');
    await expectSaved((saved) => saved.lowerThirds.items[0].seconds, 1);
    const before = (await history()).length;
    await controller.click('#lt-take');
    await until(async () => {
      const changes = await history();
      return changes.length >= before + 2 && changes[0].client === 'server';
    });

    const words = await historyWords(controller, 14);
    const what = words.map(([text]) => text);
    const expected = [
      ['lower third off: Mika — @mika_cast · she/her', 'the server'],
      ['lower third on air: Mika — @mika_cast · she/her', 'this controller'],
      ['sponsors shown', 'this controller'],
      ['sponsors: nova.png', 'this controller'],
      ['up next loaded: Cid vs Dee', 'this controller'],
      ['scene: break, with the stinger', 'this controller'],
      ['timer main: until 19:30', 'this controller'],
      ['timer main: reset', 'this controller'],
      ['timer main: resumed at ' + (() => {
        const s = left + 60;
        return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
      })(), 'this controller'],
      ['timer main: +1:00', 'this controller'],
      ['timer main: paused at ' + pausedAt, 'this controller'],
      ['timer main: started (05:00)', 'this controller'],
    ];
    for (const line of expected) assert.ok(words.some(([w, who]) => w === line[0] && who === line[1]), `${line.join(' by ')} in: ${what.join(' | ')}`);
    // In their order, newest first.
    const order = expected.map(([text]) => what.indexOf(text));
    assert.deepEqual(order, [...order].sort((a, b) => a - b), what.join(' | '));
    await controller.context().close();
  });

  test('a timer\'s end that switches the scene is the server\'s change, told as such', async () => {
    await putState({ ...STATE, scene: 'starting' });
    const controller = await openController();
    await controller.click('.tab[data-tab="flow"]');
    const card = '#timers .timer-card[data-timer="main"]';
    await controller.locator(`${card} .timer-duration`).waitFor();
    await controller.fill(`${card} .timer-duration`, '2s');
    await controller.press(`${card} .timer-duration`, 'Enter');
    await controller.selectOption(`${card} .timer-end-scene`, 'game');
    await expectSaved((saved) => [saved.timers?.main?.durationMs, saved.timers?.main?.endScene], [2000, 'game']);
    await controller.click(`${card} .timer-start`);
    await expectMarked(controller, 'game');
    await controller.waitForFunction((c) => document.querySelector(`${c} .timer-controls`).dataset.state === 'ended', card);
    assert.equal(await faceText(controller, `${card} .timer-time`), '00:00');
    const [what, who] = (await historyWords(controller, 2))[0];
    assert.equal(who, 'the server');
    assert.match(what, /^scene: game, with the stinger, timer main: ended$/);
    await controller.context().close();
  });
});

describe('screenshots', () => {
  test('the scene bar in Main and docked, dark and light, and the Flow tab', async () => {
    await putState({
      ...STATE,
      scene: 'break',
      tarv: [{ ...ROW, pTeam1: 'Blue Lions', pTeam2: 'Red Foxes', pMemberImage1: 'ren.png', round: 'Winners Semi-Final', format: { type: 'bestOf', games: 5 } }],
      casters: CASTERS,
      timers: { main: { label: 'Back after the break', mode: 'countdown', durationMs: 10 * 60 * 1000, untilEpochMs: null, startedAtEpochMs: null, elapsedMs: 0, running: false, endText: 'Starting!', endScene: 'game' } },
      upNext: [
        { p1: player('Nakamura Ren', { team: 'Blue Lions', teamImage: 'lions.png', memberImage: 'ren.png', handle: '@ren' }), p2: player('Kamiya Sora', { team: 'Red Hawks' }), round: 'Winners Final', format: { type: 'bestOf', games: 5 } },
        { p1: player('Okada Kanon'), p2: player('Ito Mei', { team: 'Blue Lions' }), round: 'Losers Semi-Final', format: { type: 'bestOf', games: 3 } },
      ],
      lowerThirds: {
        items: [
          { id: 'mika', line1: 'Mika', line2: '@mika_cast · she/her', image: 'mika.png', seconds: 60 },
          { id: 'ren', line1: 'Nakamura Ren', line2: 'Blue Lions · @ren', image: 'ren.png', seconds: 15 },
          { id: 'prize', line1: 'Prize pool', line2: '$5,000 to the winner', image: '', seconds: null },
        ],
        onAir: null,
      },
      sponsors: { images: ['acme.png', 'nova.png', 'zest.png'], seconds: 8, visible: true, inGame: false },
    });
    await server.request('POST', '/api/timers/main/start');
    await server.request('POST', '/api/lower-thirds/take?id=mika');
    // An overlay on air, as at a show: no warning that there is none.
    const overlay = await browser.open(server.url('/overlay/?name=OBS'), { width: 1920, height: 1080, allow: [/status of 404/] });
    pages.push(overlay);
    const loaded = (page) => page.waitForFunction(() => [...document.querySelectorAll('.picker img:not([hidden])')].every((img) => img.complete && img.naturalWidth > 0));
    for (const [theme, suffix] of [['default', ''], ['light', '-light']]) {
      await server.request('PATCH', '/api/config/app', { body: { theme: { controller: theme } }, contentType: 'application/merge-patch+json' });
      const main = await openController('/controller/', { width: 1280, height: 640 });
      await main.click('.tab[data-tab="main"]');
      await main.waitForFunction((wanted) => document.documentElement.dataset.theme === wanted && !document.querySelector('.alert.no-overlay'), theme);
      await expectMarked(main, 'break');
      await sleep(300);
      await screenshot(main, `controller-scenes${suffix}.png`);
      const docked = await openController('/controller/?view=dock', { width: 360, height: 1040 });
      await docked.waitForFunction(() => document.querySelector('#dock-lt-now').textContent.startsWith('Mika') && !document.querySelector('.alert.no-overlay'));
      await sleep(300);
      await screenshot(docked, `controller-dock${suffix}.png`);
      // Every control of the docked view is a finger's size.
      const small = await docked.$$eval('#panel-dock button, #panel-dock select, #panel-dock .btn', (all) =>
        all.filter((element) => element.getClientRects().length > 0 && element.getBoundingClientRect().height < 44).map((element) => element.className || element.id));
      assert.deepEqual(small, []);
      if (theme === 'default') {
        await main.setViewportSize({ width: 1280, height: 1960 });
        await main.click('.tab[data-tab="flow"]');
        await loaded(main);
        await sleep(300);
        await screenshot(main, 'controller-flow.png');
        const narrow = await openController('/controller/', { width: 400, height: 1500 });
        await narrow.click('.tab[data-tab="flow"]');
        await loaded(narrow);
        await narrow.evaluate(() => window.scrollTo(0, document.getElementById('up-next').getBoundingClientRect().top + window.scrollY - 64));
        await sleep(300);
        await screenshot(narrow, 'controller-flow-docked.png');
        await narrow.context().close();
      }
      await main.context().close();
      await docked.context().close();
    }
    await server.request('PATCH', '/api/config/app', { body: { theme: { controller: 'default' } }, contentType: 'application/merge-patch+json' });
  });
});
