// The show's graphics in the controller's Main view: the team name fields,
// the image pickers, the logo and banner controls, the swap of whole players
// and the History view's words for them, in headless Chromium against the
// real server. The tests share one server and run in order; each sets the
// show up as it needs it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, png, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;

const ROW = { pName1: 'Aki', pName2: 'Ben', pScore1: 2, pScore2: 1 };
const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [ROW],
  winAnimeRequestId: 0,
};

let server;
let browser;
const pages = [];

// A square of one colour with a lighter disc, so thumbnails look like images.
function badge(rgb) {
  return png(64, 64, (x, y) => {
    const inside = (x - 32) ** 2 + (y - 32) ** 2 < 24 ** 2;
    return inside ? [...rgb.map((c) => Math.min(255, c + 90)), 255] : [...rgb, 255];
  });
}

async function openController({ width = 1280, height = 900 } = {}) {
  const page = await browser.open(server.url('/controller/'), { width, height, allow: [NO_ROSTER] });
  pages.push(page);
  await page.locator('#connection[data-status="open"]').waitFor();
  await page.locator('.tab[data-tab="main"]', { hasText: 'Main' }).waitFor();
  return page;
}

async function putState(state) {
  await server.request('PUT', '/api/state', { body: state });
}

function expectSaved(pick, expected) {
  return server.expectSaved('json/tarv-state.json', pick, expected);
}

// Opens the picker of `member`, searches for `query` when given, and picks
// the tile `value` ("" for none); the dialog closes.
async function pick(page, member, value, query) {
  await page.click(`.picker[data-member="${member}"]`);
  const dialog = page.locator('#picker-dialog');
  await dialog.waitFor();
  if (query !== undefined) await page.fill('#picker-search', query);
  await page.click(`#picker-grid .picker-tile[data-value="${value}"]`);
  await dialog.waitFor({ state: 'hidden' });
}

async function pickerValue(page, member) {
  return page.locator(`.picker[data-member="${member}"]`).getAttribute('data-value');
}

async function expectPicker(page, member, value) {
  await page.waitForFunction(
    ([m, v]) => document.querySelector(`.picker[data-member="${m}"]`)?.dataset.value === v,
    [member, value],
    { timeout: 5000 },
  );
}

before(async () => {
  server = await Server.start();
  const images = {
    team: { 'lions.png': [200, 120, 20], 'bears.png': [120, 60, 20], 'eagles.png': [30, 90, 200] },
    member: { 'aki.png': [60, 140, 220], 'ben.png': [220, 70, 80] },
    standing: { 'aki-full.png': [90, 60, 160], 'ben-full.png': [40, 150, 110] },
    logo: { 'cup.png': [220, 180, 40], 'league.png': [80, 80, 200] },
    bottom: { 'ribbon.png': [160, 30, 60] },
  };
  for (const [category, files] of Object.entries(images)) {
    for (const [name, rgb] of Object.entries(files)) server.writeData(`imgs/${category}/${name}`, badge(rgb));
  }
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

describe('show graphics controls', () => {
  let controller;

  before(async () => {
    await putState(STATE);
    controller = await openController();
  });

  after(() => {
    for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
  });

  test('each picker searches, picks and picks "none", and the member follows', async () => {
    // Search narrows the grid, matching anywhere in the name, case-blind;
    // "none" stays first while it matches.
    await controller.click('.picker[data-member="pTeamImage1"]');
    await controller.locator('#picker-dialog').waitFor();
    const tiles = () => controller.$$eval('#picker-grid .picker-tile', (all) => all.map((tile) => tile.dataset.value));
    assert.deepEqual(await tiles(), ['', 'bears.png', 'eagles.png', 'lions.png']);
    await controller.fill('#picker-search', 'EAR');
    assert.deepEqual(await tiles(), ['bears.png']);
    await controller.fill('#picker-search', 'zzz');
    assert.deepEqual(await tiles(), []);
    assert.equal(await controller.locator('#picker-empty').textContent(), 'No image matches "zzz"');
    // Escape closes without a change.
    await controller.keyboard.press('Escape');
    await controller.locator('#picker-dialog').waitFor({ state: 'hidden' });

    const cases = [
      ['pTeamImage1', 'lions.png', 'lio', (s) => s.tarv[0].pTeamImage1],
      ['pMemberImage1', 'aki.png', undefined, (s) => s.tarv[0].pMemberImage1],
      ['pStandingImage1', 'aki-full.png', 'full', (s) => s.tarv[0].pStandingImage1],
      ['pTeamImage2', 'bears.png', undefined, (s) => s.tarv[0].pTeamImage2],
      ['pMemberImage2', 'ben.png', 'BEN', (s) => s.tarv[0].pMemberImage2],
      ['pStandingImage2', 'ben-full.png', undefined, (s) => s.tarv[0].pStandingImage2],
      ['logo.image', 'cup.png', 'cu', (s) => s.logo?.image],
      ['bottom.image', 'ribbon.png', undefined, (s) => s.bottom?.image],
    ];
    for (const [member, value, query, saved] of cases) {
      await pick(controller, member, value, query);
      await expectSaved(saved, value);
      await expectPicker(controller, member, value);
    }
    // Only the members picked were added: names and scores untouched.
    const state = server.readJSON('json/tarv-state.json');
    assert.deepEqual(state.tarv[0], {
      ...ROW,
      pTeamImage1: 'lions.png',
      pMemberImage1: 'aki.png',
      pStandingImage1: 'aki-full.png',
      pTeamImage2: 'bears.png',
      pMemberImage2: 'ben.png',
      pStandingImage2: 'ben-full.png',
    });
    assert.deepEqual(state.logo, { image: 'cup.png' });
    assert.deepEqual(state.bottom, { image: 'ribbon.png' });

    // The button shows the choice's thumbnail and name.
    const button = controller.locator('.picker[data-member="pTeamImage1"]');
    assert.equal(await button.locator('.picker-value').textContent(), 'lions.png');
    assert.match(await button.locator('img').getAttribute('src'), /^\/imgs\/team\/lions\.png/);
    await controller.waitForFunction(() => document.querySelector('.picker[data-member="pTeamImage1"] img').naturalWidth === 64);

    // Keyboard only: the search box, Enter picks the first match.
    await controller.focus('.picker[data-member="pTeamImage1"]');
    await controller.keyboard.press('Enter');
    await controller.locator('#picker-dialog').waitFor();
    await controller.keyboard.type('eag');
    await controller.keyboard.press('Enter');
    await expectSaved((s) => s.tarv[0].pTeamImage1, 'eagles.png');

    // The current choice is marked in the grid; "none" empties the member.
    await controller.click('.picker[data-member="pTeamImage1"]');
    assert.equal(await controller.locator('#picker-grid .picker-tile[aria-checked="true"]').getAttribute('data-value'), 'eagles.png');
    await screenshot(controller, 'controller-picker.png');
    await controller.click('#picker-grid .picker-tile[data-value=""]');
    await expectSaved((s) => s.tarv[0].pTeamImage1, '');
    await expectPicker(controller, 'pTeamImage1', '');
    assert.equal(await controller.locator('.picker[data-member="pTeamImage1"] .picker-value').textContent(), 'none');
  });

  test('a picker follows its folder and names a file that is gone', async () => {
    // A file added on the server shows in the open grid without a reload.
    await controller.click('.picker[data-member="pTeamImage2"]');
    await controller.locator('#picker-dialog').waitFor();
    server.writeData('imgs/team/wolves.png', badge([90, 90, 90]));
    await controller.locator('#picker-grid .picker-tile[data-value="wolves.png"]').waitFor({ timeout: 8000 });
    await controller.keyboard.press('Escape');

    // A member naming a file that is not there: named as missing, no image
    // asked for (no broken image, no failed request).
    await server.request('PATCH', '/api/state', {
      body: [{ op: 'add', path: '/tarv/0/pMemberImage2', value: 'gone.png' }],
      contentType: 'application/json-patch+json',
    });
    await expectPicker(controller, 'pMemberImage2', 'gone.png');
    const button = controller.locator('.picker[data-member="pMemberImage2"]');
    assert.equal(await button.locator('.picker-value').textContent(), 'gone.png (missing)');
    assert.equal(await button.locator('img').isVisible(), false);
    assert.equal(await button.getAttribute('class'), 'picker missing');
  });

  test('team names save like player names: typing, Enter, Escape', async () => {
    await controller.fill('#team1', 'Lions');
    await controller.press('#team1', 'Enter');
    await expectSaved((s) => s.tarv[0].pTeam1, 'Lions');
    // Saved a moment after typing stops, without leaving the field.
    await controller.click('#team2');
    await controller.keyboard.type('Bears');
    await expectSaved((s) => s.tarv[0].pTeam2, 'Bears');
    // Escape puts back the server's name and sends nothing.
    const version = (await fetch(server.url('/api/state'))).headers.get('ETag');
    await controller.fill('#team1', 'Tigers');
    await controller.press('#team1', 'Escape');
    assert.equal(await controller.inputValue('#team1'), 'Lions');
    await controller.waitForTimeout(600);
    assert.equal((await fetch(server.url('/api/state'))).headers.get('ETag'), version);
    // Another controller's change shows in the field.
    await server.request('PATCH', '/api/state', {
      body: [{ op: 'replace', path: '/tarv/0/pTeam1', value: 'Lions FC' }],
      contentType: 'application/json-patch+json',
    });
    await controller.waitForFunction(() => document.querySelector('#team1').value === 'Lions FC');
  });

  test('the logo and banner switches and the banner text change just their members', async () => {
    await putState({ ...STATE, logo: { image: 'cup.png', visible: false }, bottom: { image: 'ribbon.png', text: '', visible: false } });
    await controller.waitForFunction(() => document.querySelector('.picker[data-member="logo.image"]').dataset.value === 'cup.png');
    await controller.locator('label:has(#logo-visible)').click();
    await expectSaved((s) => s.logo, { image: 'cup.png', visible: true });
    await controller.fill('#bottom-text', 'Grand final — 決勝');
    await controller.press('#bottom-text', 'Enter');
    await controller.locator('label:has(#bottom-visible)').click();
    await expectSaved((s) => s.bottom, { image: 'ribbon.png', text: 'Grand final — 決勝', visible: true });
    await controller.locator('label:has(#logo-visible)').click();
    await expectSaved((s) => s.logo?.visible, false);

    // From a state without them (or with a wrong type), a switch makes the member.
    await putState({ ...STATE, logo: 5 });
    await controller.waitForFunction(() => !document.querySelector('#logo-visible').checked && document.querySelector('#bottom-text').value === '');
    await controller.locator('label:has(#bottom-visible)').click();
    await controller.locator('label:has(#logo-visible)').click();
    await expectSaved((s) => [s.logo, s.bottom], [{ visible: true }, { visible: true }]);
  });

  test('swap moves whole players, members absent on one side included', async () => {
    const row = {
      pName1: 'Aki',
      pName2: 'Ben',
      pScore1: 3,
      pScore2: 1,
      pTeam1: 'Lions',
      pTeam2: 'Bears',
      pTeamImage1: 'lions.png',
      pMemberImage1: 'aki.png',
      pStandingImage2: 'ben-full.png',
    };
    await putState({ ...STATE, tarv: [row] });
    await controller.waitForFunction(() => document.querySelector('#team1').value === 'Lions');
    await controller.click('#swap');
    await expectSaved((s) => s.tarv[0], {
      pName1: 'Ben',
      pName2: 'Aki',
      pScore1: 1,
      pScore2: 3,
      pTeam1: 'Bears',
      pTeam2: 'Lions',
      pTeamImage2: 'lions.png',
      pMemberImage2: 'aki.png',
      pStandingImage1: 'ben-full.png',
    });
    await controller.waitForFunction(() => document.querySelector('#team1').value === 'Bears');
    await expectPicker(controller, 'pTeamImage2', 'lions.png');
    await expectPicker(controller, 'pTeamImage1', '');
    // Swapped back by key: the row as it was.
    await controller.keyboard.press('s');
    await expectSaved((s) => s.tarv[0], row);

    // The page's copy of the row is behind the server's (a member added there
    // that the page has not seen): the swap is made again from the server's
    // state and still moves everything.
    // The first patch's refusal is the browser's console line; the second goes through.
    controller.allow.push(/status of 409 .*\/api\/state/);
    await controller.evaluate(() => {
      const main = window.tarvController.panels.main;
      main.row = () => ({ pName1: 'Aki', pName2: 'Ben', pScore1: 3, pScore2: 1, pMemberImage2: 'stale.png' });
    });
    try {
      await controller.click('#swap');
      await expectSaved((s) => s.tarv[0].pName1, 'Ben');
      await expectSaved((s) => s.tarv[0], {
        pName1: 'Ben',
        pName2: 'Aki',
        pScore1: 1,
        pScore2: 3,
        pTeam1: 'Bears',
        pTeam2: 'Lions',
        pTeamImage2: 'lions.png',
        pMemberImage2: 'aki.png',
        pStandingImage1: 'ben-full.png',
      });
    } finally {
      await controller.evaluate(() => {
        delete window.tarvController.panels.main.row;
      });
    }
  });

  test('the History view tells changes of the new members in words', async () => {
    await putState({ ...STATE, tarv: [{ ...ROW, pTeam1: 'Lions', pTeamImage1: 'lions.png' }] });
    await controller.waitForFunction(() => document.querySelector('#team1').value === 'Lions');
    await controller.fill('#team1', 'Bears');
    await controller.press('#team1', 'Enter');
    await expectSaved((s) => s.tarv[0].pTeam1, 'Bears');
    await pick(controller, 'pTeamImage1', 'bears.png');
    await expectSaved((s) => s.tarv[0].pTeamImage1, 'bears.png');
    await pick(controller, 'pStandingImage2', 'ben-full.png');
    await expectSaved((s) => s.tarv[0].pStandingImage2, 'ben-full.png');
    await pick(controller, 'pTeamImage1', '');
    await expectSaved((s) => s.tarv[0].pTeamImage1, '');
    await controller.locator('label:has(#logo-visible)').click();
    await expectSaved((s) => s.logo, { visible: true });
    await pick(controller, 'logo.image', 'league.png');
    await expectSaved((s) => s.logo, { image: 'league.png', visible: true });
    await controller.fill('#bottom-text', 'Final');
    await controller.press('#bottom-text', 'Enter');
    await expectSaved((s) => s.bottom, { text: 'Final' });
    await controller.locator('label:has(#bottom-visible)').click();
    await expectSaved((s) => s.bottom?.visible, true);
    await controller.locator('label:has(#bottom-visible)').click();
    await expectSaved((s) => s.bottom?.visible, false);
    await controller.locator('label:has(#logo-visible)').click();
    await expectSaved((s) => s.logo?.visible, false);
    await controller.click('#swap');
    await expectSaved((s) => s.tarv[0].pName1, 'Ben');

    const expected = [
      'names swapped',
      'logo hidden',
      'banner hidden',
      'banner shown',
      'banner text: — → Final',
      'logo: none → league.png',
      'logo shown',
      'player 1 team logo: bears.png → none',
      'player 2 standing art: none → ben-full.png',
      'player 1 team logo: lions.png → bears.png',
      'player 1 team: Lions → Bears',
    ];
    await controller.click('.tab[data-tab="history"]');
    await controller.waitForFunction((n) => document.querySelectorAll('#history-list .history-item').length >= n, expected.length);
    const lines = await controller.$$eval('#history-list .history-what', (all) => all.map((item) => item.textContent));
    assert.deepEqual(lines.slice(0, expected.length), expected);

    // The same in Japanese.
    await server.request('PATCH', '/api/config/app', {
      body: { locale: { controller: 'ja' } },
      contentType: 'application/merge-patch+json',
    });
    await controller.locator('.tab[data-tab="main"]', { hasText: 'メイン' }).waitFor();
    await controller.waitForFunction(() => document.querySelector('#history-list .history-what')?.textContent === '左右を入れ替え');
    const ja = await controller.$$eval('#history-list .history-what', (all) => all.map((item) => item.textContent));
    assert.deepEqual(ja.slice(1, 3), ['ロゴを非表示', 'バナーを非表示']);
    assert.equal(ja[7], 'プレイヤー 1 のチームロゴ: bears.png → なし');
    assert.equal(ja[10], 'プレイヤー 1 のチーム: Lions → Bears');
    await server.request('PATCH', '/api/config/app', {
      body: { locale: { controller: 'en' } },
      contentType: 'application/merge-patch+json',
    });
    await controller.locator('.tab[data-tab="main"]', { hasText: 'Main' }).waitFor();
    await controller.click('.tab[data-tab="main"]');
  });

  test('screenshots: full width and docked', async () => {
    const state = {
      ...STATE,
      tarv: [
        {
          pName1: 'Aki Tanaka',
          pName2: 'Ben Okafor',
          pScore1: 2,
          pScore2: 1,
          pTeam1: 'Lions',
          pTeam2: 'Bears',
          pTeamImage1: 'lions.png',
          pTeamImage2: 'bears.png',
          pMemberImage1: 'aki.png',
          pMemberImage2: 'ben.png',
          pStandingImage1: 'aki-full.png',
          pStandingImage2: '',
        },
      ],
      logo: { image: 'cup.png', visible: true },
      bottom: { image: 'ribbon.png', text: 'Grand final', visible: false },
    };
    await putState(state);
    await controller.click('.tab[data-tab="main"]');
    await controller.waitForFunction(() => document.querySelector('#team1').value === 'Lions');
    await controller.waitForFunction(() => [...document.querySelectorAll('.picker img:not([hidden])')].every((img) => img.complete && img.naturalWidth > 0));
    await screenshot(controller, 'controller-main-graphics.png');
    const docked = await openController({ width: 400, height: 1100 });
    await docked.click('.tab[data-tab="main"]');
    await docked.waitForFunction(() => document.querySelector('#team1').value === 'Lions');
    await docked.waitForFunction(() => [...document.querySelectorAll('.picker img:not([hidden])')].every((img) => img.complete && img.naturalWidth > 0));
    // Every control of the graphics is a finger's size, docked too.
    const small = await docked.$$eval('.picker, .player-team, #bottom-text, .graphics-item .setting.switch', (all) =>
      all.filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().height < 44).map((el) => el.className || el.id),
    );
    assert.deepEqual(small, []);
    await screenshot(docked, 'controller-main-graphics-docked.png');
    await docked.click('.picker[data-member="pMemberImage1"]');
    // The grid fills once the folder's listing has come.
    await docked.locator('#picker-grid .picker-tile').nth(1).waitFor();
    const tileHeights = await docked.$$eval('#picker-grid .picker-tile', (all) => all.map((el) => el.getBoundingClientRect().height >= 44));
    assert.ok(tileHeights.length > 0 && tileHeights.every(Boolean));
    await docked.keyboard.press('Escape');
  });
});
