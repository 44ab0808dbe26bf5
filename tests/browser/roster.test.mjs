// The roster in the main panel (suggestions with team logos, a pick that
// fills a whole player in one change, "Save to roster" that never
// overwrites a change made meanwhile) and the overlay's preview card.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Browser, png, screenshot, Server } from './harness.mjs';

// A missing roster answers 404, a write that lost a race 412; Chromium
// reports both on the console.
const NO_ROSTER = /status of 404 .*\/api\/(csv\/players|assets\/csv\/players\.csv)/;
const CHANGED = /status of 412 .*\/api\/assets\/csv\/players\.csv/;
// The tests rewrite the roster in place, as a spreadsheet program may: a read
// under way then ends short, and the page reads it again on the folder's
// notice of the write.
const CUT_SHORT = /ERR_CONTENT_LENGTH_MISMATCH .*\/api\/csv\/players/;
const ROSTER = 'csv/players.csv';
const ASSET = '/api/assets/csv/players.csv';

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 2, pScore2: 1 }],
  winAnimeRequestId: 0,
};

// A header in its own order, an unknown column, a BOM and CRLF.
const HEADED =
  '\uFEFFteam,name,note,teamImage,memberImage,standingImage,handle,pronouns\r\n' +
  'Blue Lions,Nakamura Ren,"left-handed, fast",lions.png,ren.png,ren-stand.png,@ren,he/him\r\n' +
  'Red Hawks,Kamiya Sora,,hawks.png,sora.png,,,\r\n' +
  'Free Agents,Okada Kanon,,,,,,\r\n' +
  'Blue Lions,Ito Mei,,lions.png,,,,\r\n';

let server;
let browser;
const pages = [];

async function openController({ width = 1280, height = 860, allow = [] } = {}) {
  const page = await browser.open(server.url('/controller/'), { width, height, allow: [NO_ROSTER, CUT_SHORT, ...allow] });
  pages.push(page);
  await page.locator('#connection[data-status="open"]').waitFor();
  return page;
}

function row() {
  return server.readJSON('json/tarv-state.json').tarv[0];
}

async function history() {
  return JSON.parse(await server.request('GET', '/api/state/history')).history;
}

// The history's length once it has `expected` changes, or after 3 s: the
// server records a change as its file is written, and the file may be there
// a moment first.
async function historyLength(expected) {
  const end = Date.now() + 3000;
  let length = (await history()).length;
  while (length < expected && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    length = (await history()).length;
  }
  return length;
}

// Waits until the roster file holds `expected`, then asserts it.
async function rosterBytes(expected) {
  const read = () => (fs.existsSync(server.data(ROSTER)) ? fs.readFileSync(server.data(ROSTER), 'utf8') : null);
  const end = Date.now() + 5000;
  let text = read();
  while (text !== expected && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    text = read();
  }
  assert.equal(text, expected);
}

async function expectNotice(page, selector, text) {
  await page.waitForFunction(
    ([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    [selector, text],
    { timeout: 5000 },
  );
}

// The suggestions shown under a name field: name, team, and whether a logo
// was drawn.
function suggestions(page, side) {
  return page.$$eval(`#roster-list${side} .roster-option`, (items) =>
    items.map((item) => [
      item.querySelector('.roster-option-name').textContent,
      item.querySelector('.roster-option-team').textContent,
      item.querySelector('.roster-option-logo').classList.contains('loaded') ? item.querySelector('img').naturalWidth : 0,
    ]),
  );
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  const crest = (colour) => png(64, 64, (x, y) => ((x - 32) ** 2 + (y - 32) ** 2 < 900 ? colour : [0, 0, 0, 0]));
  server.writeData('imgs/team/lions.png', crest([40, 110, 240, 255]));
  server.writeData('imgs/team/hawks.png', crest([230, 60, 60, 255]));
  for (const name of ['member/ren.png', 'member/sora.png', 'standing/ren-stand.png']) {
    server.writeData(`imgs/${name}`, png(8, 8, () => [200, 200, 200, 255]));
  }
});

after(async () => {
  await browser?.close();
  await server?.dispose();
});

// Every page of a group free of errors, then closed: the next group counts
// the pages connected.
async function closePages() {
  const open = pages.splice(0);
  for (const page of open) await page.context().close();
  for (const page of open) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
}

describe('the roster', () => {
  after(closePages);

  test('a pick fills the whole player in one change; names match anywhere, with logos', async () => {
    server.writeData(ROSTER, HEADED);
    await server.request('PUT', '/api/state', { body: STATE });
    const page = await openController();
    await page.waitForFunction(() => document.querySelector('#roster-hint').textContent.includes('4'));
    const changes = (await history()).length;

    // "kam" is inside two names and starts none: letter case aside.
    await page.click('#name1');
    await page.fill('#name1', 'KAM');
    await page.locator('#roster-list1 .roster-option').nth(1).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#roster-list1 .roster-option-logo.loaded').length === 2);
    assert.deepEqual(await suggestions(page, 1), [
      ['Kamiya Sora', 'Red Hawks', 64],
      ['Nakamura Ren', 'Blue Lions', 64],
    ]);
    await page.fill('#name1', 'ka');
    await page.waitForFunction(() => document.querySelectorAll('#roster-list1 .roster-option').length === 3);
    assert.equal(await page.getAttribute('#name1', 'aria-expanded'), 'true');
    await screenshot(page, 'controller-roster.png');
    // Longer than the name field's wait before it saves what is typed: while
    // suggestions are offered, "ka" must not be saved.
    await page.waitForTimeout(600);

    // Down to the second, Enter: the whole player at once, the score kept.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const picked = {
      pName1: 'Nakamura Ren',
      pTeam1: 'Blue Lions',
      pTeamImage1: 'lions.png',
      pMemberImage1: 'ren.png',
      pStandingImage1: 'ren-stand.png',
      pHandle1: '@ren',
      pPronouns1: 'he/him',
    };
    await server.expectSaved('json/tarv-state.json', (state) => state.tarv[0], { ...STATE.tarv[0], ...picked });
    assert.equal(await page.inputValue('#name1'), 'Nakamura Ren');
    assert.equal(await page.locator('#roster-list1').isHidden(), true);
    // One change, and nothing of the typed "ka" saved on the way.
    assert.equal(await historyLength(changes + 1), changes + 1);
    assert.equal(row().pName1, 'Nakamura Ren');

    // A tap on a suggestion of player 2: an empty image column empties the member.
    await page.click('#name2');
    await page.fill('#name2', 'sora');
    await page.locator('#roster-list2 .roster-option').first().click();
    await server.expectSaved('json/tarv-state.json', (state) => state.tarv[0].pStandingImage2, '');
    assert.deepEqual(
      ['pName2', 'pTeam2', 'pTeamImage2', 'pMemberImage2', 'pScore2'].map((member) => row()[member]),
      ['Kamiya Sora', 'Red Hawks', 'hawks.png', 'sora.png', 1],
    );
    assert.equal(await historyLength(changes + 2), changes + 2);
    // Escape closes the list first, then puts back the server's name.
    await page.click('#name2');
    await page.fill('#name2', 'mei');
    await page.locator('#roster-list2 .roster-option').first().waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#roster-list2').isHidden(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#name2'), 'Kamiya Sora');
  });

  test('"Save to roster" adds and updates the player\'s row and keeps the rest of the file', async () => {
    server.writeData(ROSTER, HEADED);
    const player = { pName2: 'Lee "Ace", Jr', pTeam2: 'Green, Herons', pTeamImage2: 'herons.png', pMemberImage2: '', pStandingImage2: 'lee.png' };
    await server.request('PUT', '/api/state', { body: { ...STATE, tarv: [{ ...STATE.tarv[0], ...player }] } });
    // herons.png is no file: its suggestion shows the team's initial instead.
    const page = await openController({ allow: [/status of 404 .*\/imgs\/team\/herons\.png/] });
    await page.waitForFunction(() => document.querySelector('#name2').value.startsWith('Lee'));
    await page.click('#roster-save2');
    const withLee = `${HEADED}"Green, Herons","Lee ""Ace"", Jr",,herons.png,,lee.png,,\r\n`;
    await rosterBytes(withLee);
    await expectNotice(page, '.alert.notice', 'Lee "Ace", Jr');

    // The same name in another case updates that row, in place.
    await server.request('PATCH', '/api/state', {
      body: [
        { op: 'replace', path: '/tarv/0/pName2', value: 'LEE "ACE", JR' },
        { op: 'replace', path: '/tarv/0/pTeam2', value: 'Herons' },
      ],
      contentType: 'application/json-patch+json',
    });
    await page.waitForFunction(() => document.querySelector('#name2').value === 'LEE "ACE", JR');
    await page.click('#roster-save2');
    await rosterBytes(`${HEADED}Herons,"LEE ""ACE"", JR",,herons.png,,lee.png,,\r\n`);

    // And the page offers the saved row.
    await page.click('#name1');
    await page.fill('#name1', 'ace');
    await page.waitForFunction(() => document.querySelector('#roster-list1 .roster-option-name')?.textContent === 'LEE "ACE", JR');
    await page.waitForFunction(() => !document.querySelector('#roster-list1 .roster-option img'));
    assert.deepEqual(await suggestions(page, 1), [['LEE "ACE", JR', 'Herons', 0]]);
    assert.equal(await page.textContent('#roster-list1 .roster-option-logo span'), 'H');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');

    // Members that are no text count as empty; a player without a name is
    // not saved, and the page says why.
    const patch = (operations) => server.request('PATCH', '/api/state', { body: operations, contentType: 'application/json-patch+json' });
    await patch([
      { op: 'replace', path: '/tarv/0/pTeam2', value: 42 },
      { op: 'replace', path: '/tarv/0/pTeamImage2', value: null },
      { op: 'replace', path: '/tarv/0/pStandingImage2', value: { name: 'x.png' } },
    ]);
    await page.waitForFunction(() => window.tarvController.conn.documents.state.tarv[0].pTeam2 === 42);
    await page.click('#roster-save2');
    await rosterBytes(`${HEADED},"LEE ""ACE"", JR",,,,,,\r\n`);
    await patch([{ op: 'replace', path: '/tarv/0/pName2', value: 7 }]);
    await page.waitForFunction(() => document.querySelector('#name2').value === '');
    await page.click('#roster-save2');
    await expectNotice(page, '.alert.roster-failed', 'このプレイヤーには名前がありません');
    await rosterBytes(`${HEADED},"LEE ""ACE"", JR",,,,,,\r\n`);
  });

  test('a write that finds the roster changed reads it again and tries once more', async () => {
    server.writeData(ROSTER, HEADED);
    await server.request('PUT', '/api/state', { body: { ...STATE, tarv: [{ ...STATE.tarv[0], pName1: 'Ito Mei', pTeam1: 'Gold Owls' }] } });
    const page = await openController({ allow: [CHANGED] });
    await page.waitForFunction(() => document.querySelector('#name1').value === 'Ito Mei');
    // Someone else's write lands between each read and write of the page.
    let writes = 0;
    let interfere = 1;
    await page.route(`**${ASSET}`, async (route) => {
      if (route.request().method() === 'PUT') {
        writes += 1;
        if (interfere > 0) {
          interfere -= 1;
          const now = fs.readFileSync(server.data(ROSTER), 'utf8');
          const put = await fetch(server.url(ASSET), { method: 'PUT', body: `${now}Elsewhere ${writes},Someone\r\n` });
          assert.equal(put.ok, true);
        }
      }
      await route.continue();
    });
    await page.click('#roster-save1');
    await rosterBytes(HEADED.replace('Blue Lions,Ito Mei,,lions.png,,', 'Gold Owls,Ito Mei,,,,') + 'Elsewhere 1,Someone\r\n');
    assert.equal(writes, 2);
    await expectNotice(page, '.alert.notice', 'Ito Mei');

    // Changed again before the second write as well: nothing of the page's
    // is written, and the page says why.
    await server.request('PATCH', '/api/state', {
      body: [{ op: 'replace', path: '/tarv/0/pTeam1', value: 'Silver Owls' }],
      contentType: 'application/json-patch+json',
    });
    writes = 0;
    interfere = 2;
    await page.click('#roster-save1');
    await expectNotice(page, '.alert.roster-failed', '2 度');
    assert.equal(writes, 2);
    const text = fs.readFileSync(server.data(ROSTER), 'utf8');
    assert.ok(text.endsWith('Elsewhere 1,Someone\r\nElsewhere 1,Someone\r\nElsewhere 2,Someone\r\n'), text);
    assert.ok(!text.includes('Silver Owls'), text);
    await page.unroute(`**${ASSET}`);
  });

  test('a roster without a header is read by its first column; saving gives it one; none is made', async () => {
    fs.rmSync(server.data(ROSTER), { force: true });
    await server.request('PUT', '/api/state', { body: { ...STATE, tarv: [{ ...STATE.tarv[0], pTeam1: 'Keep' }] } });
    const page = await openController();
    // No file yet: the save makes one, with the header.
    await page.waitForFunction(() => document.querySelector('#name2').value === 'Ben');
    await page.click('#roster-save2');
    await rosterBytes('name,team,teamImage,memberImage,standingImage,handle,pronouns\r\nBen,,,,,,\r\n');

    server.writeData(ROSTER, 'Eri,Tokyo\nFarid,Lyon\n');
    await page.waitForFunction(() => document.querySelector('#roster-hint').textContent.includes('2'));
    await page.click('#name1');
    await page.fill('#name1', 'RI');
    await page.waitForFunction(() => document.querySelectorAll('#roster-list1 .roster-option').length === 2);
    assert.deepEqual(await suggestions(page, 1), [['Eri', '', 0], ['Farid', '', 0]]);
    // Only the name is known: the team stays.
    await page.locator('#roster-list1 .roster-option').nth(1).click();
    await server.expectSaved('json/tarv-state.json', (state) => [state.tarv[0].pName1, state.tarv[0].pTeam1], ['Farid', 'Keep']);

    // A name typed in full is a pick on Enter, in the roster's spelling.
    await page.click('#name2');
    await page.fill('#name2', 'eri');
    await page.keyboard.press('Enter');
    await server.expectSaved('json/tarv-state.json', (state) => state.tarv[0].pName2, 'Eri');

    await page.click('#roster-save1');
    await rosterBytes('name,column2,team,teamImage,memberImage,standingImage,handle,pronouns\nEri,Tokyo,,,,,,\nFarid,Lyon,Keep,,,,,\n');
    await expectNotice(page, '.alert.notice', '見出し行');
  });
});

describe('the preview', () => {
  after(closePages);

  test('the overlay, scaled into the main panel; a preview and not an overlay in Devices', async () => {
    // Only this test's pages are connected.
    await closePages();
    await server.request('PUT', '/api/state', { body: STATE });
    const page = await openController();
    // Folded at first: no overlay loaded.
    const frame = page.locator('#preview iframe.preview-frame');
    assert.equal(await page.locator('#preview').getAttribute('open'), null);
    assert.equal(await frame.count(), 0);
    await page.click('#preview summary');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('src'), '/overlay/?client=preview');
    const overlay = page.frameLocator('#preview iframe.preview-frame');
    await overlay.locator('#scoreboard[data-ready="true"]').waitFor();
    await overlay.locator('#ov-name1', { hasText: 'Aki' }).waitFor();
    // The 1920x1080 stage, scaled to the card's width.
    const box = await frame.boundingBox();
    const stage = await page.locator('#preview-stage').boundingBox();
    assert.ok(Math.abs(box.width - stage.width) < 1 && Math.abs(box.height - (stage.width * 1080) / 1920) < 1, JSON.stringify({ box, stage }));
    await page.locator('#preview').scrollIntoViewIfNeeded();
    await screenshot(page, 'controller-preview.png');

    // It takes neither the focus nor the shortcuts.
    const shown = await page.locator('#preview-stage').boundingBox();
    await page.mouse.click(shown.x + shown.width / 2, shown.y + shown.height / 2);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press('q');
    await server.expectSaved('json/tarv-state.json', (state) => state.tarv[0].pScore1, 3);

    // Devices: listed as a preview; with no overlay, the warning stays.
    await page.click('.tab[data-tab="devices"]');
    const kinds = () => page.$$eval('.device', (cards) => cards.map((card) => [card.dataset.kind, card.querySelector('.device-kind').textContent]));
    await page
      .waitForFunction(() => [...document.querySelectorAll('.device')].map((card) => card.dataset.kind).join() === 'preview,controller', null, { timeout: 10000 })
      .catch(async () => assert.fail(`devices listed: ${JSON.stringify(await kinds())}`));
    assert.deepEqual(await kinds(), [['preview', 'プレビュー'], ['controller', 'コントローラー']]);
    await page.locator('.alert.no-overlay').waitFor({ timeout: 5000 });
    await page.click('.tab[data-tab="main"]');

    // Open or folded, it stays so after a reload; folded, it leaves the list.
    await page.reload();
    await page.locator('#connection[data-status="open"]').waitFor();
    await frame.waitFor();
    await page.click('#preview summary');
    await frame.waitFor({ state: 'detached' });
    await page.click('.tab[data-tab="devices"]');
    await page.locator('.device[data-kind="preview"]').waitFor({ state: 'detached', timeout: 5000 });
    await page.click('.tab[data-tab="main"]');
    await page.reload();
    await page.locator('#connection[data-status="open"]').waitFor();
    assert.equal(await page.locator('#preview').getAttribute('open'), null);
    assert.equal(await frame.count(), 0);

    const docked = await openController({ width: 400, height: 900 });
    await docked.click('#preview summary');
    await docked.frameLocator('#preview iframe.preview-frame').locator('#scoreboard[data-ready="true"]').waitFor();
    await docked.locator('#preview').scrollIntoViewIfNeeded();
    await screenshot(docked, 'controller-preview-docked.png');
  });
});
