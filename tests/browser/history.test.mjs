// Undo, the History view and the show file in the controller, in headless
// Chromium against the real server. The tests share one server and run in
// order; each sets the show up as it needs it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 2, pScore2: 1 }],
  winAnimeRequestId: 0,
};

let server;
let browser;
const pages = [];

async function openController({ width = 1280, height = 860, language = 'en' } = {}) {
  const page = await browser.open(server.url('/controller/'), { width, height, allow: [NO_ROSTER] });
  pages.push(page);
  await page.locator('#connection[data-status="open"]').waitFor();
  if (language === 'en') await page.locator('.tab[data-tab="main"]', { hasText: 'Main' }).waitFor();
  return page;
}

async function putState(state) {
  await server.request('PUT', '/api/state', { body: state });
}

function savedRow() {
  return server.readJSON('json/tarv-state.json').tarv[0];
}

// What `pick` takes from the saved state, once the file holds the change
// that the pages show.
function expectSaved(pick, expected) {
  return server.expectSaved('json/tarv-state.json', pick, expected);
}

async function expectScores(page, score1, score2) {
  await page.waitForFunction(
    ([a, b]) => document.querySelector('#score1').textContent === a && document.querySelector('#score2').textContent === b,
    [String(score1), String(score2)],
    { timeout: 5000 },
  );
}

async function expectNames(page, name1, name2) {
  await page.waitForFunction(
    ([a, b]) => document.querySelector('#name1').value === a && document.querySelector('#name2').value === b,
    [name1, name2],
    { timeout: 5000 },
  );
}

// The History view's lines: what, who, and whether it offers to go back.
async function historyLines(page) {
  return page.$$eval('#history-list .history-item', (items) =>
    items.map((item) => [
      item.querySelector('.history-what').textContent,
      item.querySelector('.history-who').textContent,
      item.querySelector('.history-back')?.textContent ?? item.querySelector('.history-now')?.textContent,
    ]),
  );
}

before(async () => {
  server = await Server.start();
  await server.request('PATCH', '/api/config/app', {
    body: { locale: { controller: 'en' } },
    contentType: 'application/merge-patch+json',
  });
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.dispose();
});

describe('history and undo', () => {
  let controller;

  before(async () => {
    await putState(STATE);
    controller = await openController();
  });

  after(() => {
    for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
  });

  test('Undo takes back a score change and a swap, and an undo can be undone', async () => {
    await expectScores(controller, 2, 1);
    await controller.click('#plus1');
    await expectScores(controller, 3, 1);
    await controller.click('#undo');
    await expectScores(controller, 2, 1);
    await expectSaved((state) => state.tarv[0].pScore1, 2);

    await controller.click('#swap');
    await expectNames(controller, 'Ben', 'Aki');
    await expectScores(controller, 1, 2);
    await controller.click('#undo');
    await expectNames(controller, 'Aki', 'Ben');
    await expectScores(controller, 2, 1);

    // The undo was the latest change: undoing it swaps back.
    await controller.click('#undo');
    await expectNames(controller, 'Ben', 'Aki');
    await controller.click('#undo');
    await expectNames(controller, 'Aki', 'Ben');
    await expectSaved((state) => state.tarv[0], STATE.tarv[0]);
  });

  test('Ctrl+Z undoes outside text fields and is the field\'s own inside one', async () => {
    await controller.keyboard.press('p');
    await expectScores(controller, 2, 2);
    await controller.keyboard.press('Control+z');
    await expectScores(controller, 2, 1);
    await controller.keyboard.press('Meta+z');
    await expectScores(controller, 2, 2);

    // Typing in a name field: Ctrl+Z takes back the typing, not the state.
    const version = (await fetch(server.url('/api/state'))).headers.get('ETag');
    await controller.click('#name1');
    await controller.keyboard.type('x');
    await controller.keyboard.press('Control+z');
    await controller.waitForTimeout(600);
    await controller.keyboard.press('Escape');
    assert.equal((await fetch(server.url('/api/state'))).headers.get('ETag'), version);
    await expectScores(controller, 2, 2);
  });

  test('the History view tells each change in words, with who and "go back to here"', async () => {
    await putState(STATE);
    await expectScores(controller, 2, 1);
    const other = await openController({ width: 420, height: 900 });
    await controller.click('#plus1');
    await expectScores(controller, 3, 1);
    await other.click('#swap');
    await expectNames(controller, 'Ben', 'Aki');
    // A button panel on the network: a fixed request, no name.
    await server.request('POST', '/api/state/add?path=/stingerRequestId');
    await server.request('POST', '/api/state/add?path=/tarv/0/pScore2&client=Desk%20B');
    await controller.fill('#name1', 'Bea');
    await controller.press('#name1', 'Enter');
    await expectNames(controller, 'Bea', 'Aki');

    await controller.click('.tab[data-tab="history"]');
    await controller.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length >= 6);
    const lines = await historyLines(controller);
    assert.deepEqual(lines.slice(0, 6), [
      ['Player 1 name Ben → Bea', 'this controller', 'Now'],
      ['Player 2 score 3 → 4', 'Desk B', 'go back to here'],
      ['stinger played', 'button panel 127.0.0.1', 'go back to here'],
      ['names swapped', 'another controller', 'go back to here'],
      ['Player 1 score 2 → 3', 'this controller', 'go back to here'],
      ['Player 2 score 2 → 1', 'button panel 127.0.0.1', 'go back to here'],
    ]);
    // The other controller sees the same changes from its side.
    await other.click('.tab[data-tab="history"]');
    await other.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length >= 6);
    assert.deepEqual((await historyLines(other)).slice(3, 5).map(([, who]) => who), ['this controller', 'another controller']);
    await screenshot(controller, 'controller-history.png');
    await screenshot(other, 'controller-history-docked.png');

    // Back to before the swap: one change, listed at once in both views.
    await controller.locator('#history-list .history-item').nth(4).locator('.history-back').click();
    await expectNames(other, 'Aki', 'Ben');
    await controller.waitForFunction(() => document.querySelector('#history-list .history-what')?.textContent.startsWith('went back: '));
    await expectSaved((state) => state.tarv[0], { pName1: 'Aki', pName2: 'Ben', pScore1: 3, pScore2: 1 });
    assert.equal(JSON.parse(await server.request('GET', '/api/state')).data.stingerRequestId, 0);
    await other.context().close();
    await controller.click('.tab[data-tab="main"]');
  });

  test('a show file loads from the Settings after saying what it replaces', async () => {
    await putState(STATE);
    const show = {
      format: 'tarv-show/1',
      documents: {
        state: { ...STATE, tarv: [{ pName1: 'Chiyo', pName2: 'Dmitri', pScore1: 5, pScore2: 4 }] },
        'config:overlay': { animationEnabled: false, debugVisible: false },
        'config:app': { locale: { controller: 'en' }, server: { port: 1 } },
      },
    };
    await controller.click('.tab[data-tab="settings"]');
    const saveLink = controller.locator('#show-save');
    assert.equal(await saveLink.getAttribute('href'), '/api/show');
    const file = { name: 'friday.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(show)) };

    // Cancelled: nothing changes.
    await controller.setInputFiles('#show-load-file', file);
    const dialog = controller.locator('#show-load-dialog');
    await dialog.waitFor();
    await controller.click('#show-load-cancel');
    await dialog.waitFor({ state: 'hidden' });
    await controller.waitForTimeout(300);
    assert.equal(savedRow().pName1, 'Aki');

    await controller.setInputFiles('#show-load-file', file);
    await dialog.waitFor();
    assert.deepEqual(await controller.$$eval('#show-load-list li', (items) => items.map((li) => li.textContent)), [
      'show stateChiyo 5 – 4 Dmitri',
      'application config',
      'overlay config',
    ]);
    assert.match(await controller.locator('#show-load-server-row').textContent(), /port 1\)/);
    await screenshot(controller, 'controller-show-load.png');
    await controller.click('#show-load-confirm');
    await controller.click('.tab[data-tab="main"]');
    await expectNames(controller, 'Chiyo', 'Dmitri');
    await expectScores(controller, 5, 4);
    await server.expectSaved('json/overlay-config.json', (config) => config.animationEnabled, false);
    // The port was not ticked: this machine's stays.
    await server.expectSaved('json/app-config.json', (config) => config, { locale: { controller: 'en' }, server: { port: server.port } });
    const history = JSON.parse(await server.request('GET', '/api/state/history')).history;
    assert.equal(history[0].by, 'load');
    assert.match(history[0].client, /^controller\/[0-9a-f]{8}$/);

    // A file that is no show file is refused before anything is asked.
    await controller.click('.tab[data-tab="settings"]');
    await controller.setInputFiles('#show-load-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await controller.locator('.alert.request', { hasText: 'notes.txt is not a show file' }).waitFor();
    assert.equal(await dialog.isVisible(), false);
    await controller.click('.tab[data-tab="main"]');
  });
});
