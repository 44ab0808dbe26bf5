// The controller and overlay pages in headless Chromium against the real
// server. The tests share one server and run in order; each leaves the show
// in a state that the next one sets up again where it matters.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { Browser, expectAlphaAt, overlayScreenshot, png, screenshot, Server } from './harness.mjs';

// The roster is optional: without data/csv/players.csv its request is a 404,
// which Chromium reports on the console.
const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
// While the server is down, Chromium reports each refused reconnection.
const REFUSED = /WebSocket connection to .* failed|ERR_CONNECTION_REFUSED/;

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 }],
  winAnimeRequestId: 0,
};

let server;
let browser;
const pages = [];

async function open(target, options = {}) {
  const page = await browser.open(server.url(target), { ...options, allow: [NO_ROSTER, ...(options.allow ?? [])] });
  pages.push(page);
  return page;
}

async function openController(options) {
  const page = await open('/controller/', options);
  await page.locator('#connection[data-status="open"]').waitFor();
  return page;
}

async function openOverlay() {
  const page = await open('/overlay/', { width: 1920, height: 1080 });
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  return page;
}

async function putState(state) {
  await server.request('PUT', '/api/state', { body: state });
}

// What `pick` takes from the saved state, once the file holds the change
// that the pages show.
function expectSaved(pick, expected) {
  return server.expectSaved('json/tarv-state.json', pick, expected);
}

async function expectText(page, selector, text) {
  await page.waitForFunction(
    ([s, t]) => document.querySelector(s)?.textContent === t,
    [selector, text],
    { timeout: 5000 },
  ).catch(async () => {
    const actual = await page.locator(selector).textContent();
    assert.fail(`${selector}: expected ${JSON.stringify(text)}, shown ${JSON.stringify(actual)}`);
  });
}

async function expectValue(page, selector, value) {
  await page.waitForFunction(([s, v]) => document.querySelector(s)?.value === v, [selector, value], { timeout: 5000 });
}

// Both pages show the players of `row`.
async function expectShown(controllers, overlays, row) {
  for (const page of controllers) {
    await expectValue(page, '#name1', row.pName1);
    await expectValue(page, '#name2', row.pName2);
    await expectText(page, '#score1', String(row.pScore1));
    await expectText(page, '#score2', String(row.pScore2));
  }
  for (const page of overlays) {
    await expectText(page, '#ov-name1', row.pName1);
    await expectText(page, '#ov-name2', row.pName2);
    await expectText(page, '#ov-score1', String(row.pScore1));
    await expectText(page, '#ov-score2', String(row.pScore2));
  }
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.dispose();
});

describe('the pages', () => {
  let controller;
  let overlay;

  before(async () => {
    await putState(STATE);
    controller = await openController();
    overlay = await openOverlay();
  });

  after(() => {
    for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
  });

  test('the controller and the overlay open side by side on the server\'s state', async () => {
    await expectShown([controller], [overlay], STATE.tarv[0]);
    assert.equal(await controller.locator('.tab[aria-selected="true"]').textContent(), 'メイン');
    // Transparent around the scoreboard, opaque on it once it has faded in.
    await expectAlphaAt(overlay, [[10, 10], [960, 600], [1900, 1060], [700, 90]], [0, 0, 0, 255]);
    // With the overlay there, the controller warns of nothing.
    await controller.locator('.alert.no-overlay').waitFor({ state: 'detached', timeout: 5000 });
    await screenshot(controller, 'controller.png');
    await overlayScreenshot(overlay, 'overlay.jpg');
  });

  test('a score and a name changed on the controller show in the overlay and are saved', async () => {
    await controller.click('#plus1');
    await controller.click('#plus1');
    await controller.keyboard.press('p');
    await controller.click('#minus1');
    await controller.fill('#name1', 'Alice Walker');
    await controller.press('#name1', 'Enter');
    const row = { pName1: 'Alice Walker', pName2: 'Ben', pScore1: 1, pScore2: 1 };
    await expectShown([controller], [overlay], row);
    await expectSaved((state) => state.tarv[0], row);
    // At zero the -1 button does nothing: scores never go below zero.
    await controller.keyboard.press('a');
    await expectText(controller, '#score1', '0');
    assert.equal(await controller.locator('#minus1').isDisabled(), true);
  });

  test('a state PUT over HTTP shows in both pages', async () => {
    const row = { pName1: 'Chiyo', pName2: 'Dmitri', pScore1: 4, pScore2: 7 };
    await putState({ ...STATE, tarv: [row] });
    await expectShown([controller], [overlay], row);
  });

  test('with animations off the overlay changes without any motion', async () => {
    await server.request('PATCH', '/api/config/overlay', {
      body: { animationEnabled: false },
      contentType: 'application/merge-patch+json',
    });
    await overlay.waitForFunction(() => window.tarvOverlay.animate === false && document.getAnimations().length === 0);
    await putState({ ...STATE, tarv: [{ pName1: 'Kei', pName2: 'Lou', pScore1: 2, pScore2: 3 }] });
    await expectText(overlay, '#ov-score2', '3');
    assert.equal(await overlay.evaluate(() => document.getAnimations().length), 0);
    await server.request('PATCH', '/api/config/overlay', {
      body: { animationEnabled: true },
      contentType: 'application/merge-patch+json',
    });
    await overlay.waitForFunction(() => window.tarvOverlay.animate === true);
  });

  test('swap and reset change the server\'s state for both pages', async () => {
    await putState({ ...STATE, tarv: [{ pName1: 'Chiyo', pName2: 'Dmitri', pScore1: 4, pScore2: 7 }] });
    await expectText(overlay, '#ov-score2', '7');
    await controller.click('#swap');
    await expectShown([controller], [overlay], { pName1: 'Dmitri', pName2: 'Chiyo', pScore1: 7, pScore2: 4 });
    await controller.click('#reset');
    await expectText(controller, '#score1', '7'); // armed, not yet reset
    await controller.click('#reset');
    await expectShown([controller], [overlay], { pName1: 'Dmitri', pName2: 'Chiyo', pScore1: 0, pScore2: 0 });
    await expectSaved((state) => state.tarv[0], { pName1: 'Dmitri', pName2: 'Chiyo', pScore1: 0, pScore2: 0 });
  });

  test('two controllers see each other\'s changes and never undo them', async () => {
    await putState(STATE);
    // With a roster, whose first column offers the names.
    server.writeData('csv/players.csv', '\uFEFFEri,Tokyo\r\nFarid,Lyon\r\n"Park, ""G"" Gina",Seoul\r\n\r\nEri,again\r\n');
    const second = await openController({ width: 400, height: 900 });
    await expectShown([controller, second], [], STATE.tarv[0]);
    await second.waitForFunction(() => window.tarvController.panels.main.roster.entries?.length > 0);
    assert.deepEqual(
      await second.evaluate(() => window.tarvController.panels.main.roster.entries.map((entry) => entry.name)),
      ['Eri', 'Farid', 'Park, "G" Gina'],
    );
    // Different members at once, and presses on both that must all count.
    // (Playwright's input on one page is one sequence; the pages run at once.)
    await Promise.all([
      (async () => {
        await controller.fill('#name1', 'Eri');
        await controller.press('#name1', 'Enter');
        for (let i = 0; i < 3; i += 1) await controller.click('#plus1');
      })(),
      (async () => {
        await second.fill('#name2', 'Farid');
        await second.press('#name2', 'Enter');
        for (let i = 0; i < 2; i += 1) await second.click('#plus1');
        await second.click('#plus2');
      })(),
    ]);
    const row = { pName1: 'Eri', pName2: 'Farid', pScore1: 5, pScore2: 1 };
    await expectShown([controller, second], [overlay], row);
    await expectSaved((state) => state.tarv[0], row);
    await screenshot(second, 'controller-docked.png');
    await second.context().close();
  });

  test('a stinger played from the controller shows its image in the overlay', async () => {
    // A diagonal band on a transparent ground, and a folder of frames.
    const band = png(960, 540, (x, y) => {
      const d = (x - y * 1.2 - 120) / 260;
      const edge = Math.max(0, Math.min(1, (1 - Math.abs(d)) * 12));
      return [Math.round(40 + 200 * Math.abs(d)), 70, Math.round(250 - 140 * Math.abs(d)), Math.round(255 * edge)];
    });
    server.writeData('imgs/stinger/wipe.png', band);
    const frames = 12;
    for (let i = 0; i < frames; i += 1) {
      const colour = [20 * i, 90, 255 - 20 * i, 255];
      server.writeData(`imgs/stinger/intro/${String(i).padStart(3, '0')}.png`, png(64, 36, () => colour));
    }

    await controller.click('.tab[data-tab="stinger"]');
    await controller.click('.thumb[data-value="wipe.png"]');
    await controller.waitForFunction(() => document.querySelector('#stinger-current').textContent === 'wipe.png');
    await expectSaved((state) => state.configTab.stingerImage.file, 'wipe.png');
    await screenshot(controller, 'controller-stinger.png');

    await controller.click('#play-stinger');
    await overlay.locator('#stinger[data-playing="true"]').waitFor({ timeout: 5000 });
    assert.match(await overlay.locator('#stinger-image').getAttribute('src'), /\/imgs\/stinger\/wipe\.png(\?v=\w+)?$/);
    await overlay.waitForTimeout(500);
    await overlayScreenshot(overlay, 'overlay-stinger.jpg');
    await overlay.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 5000 });

    // The folder's frames play through to the last one.
    await controller.click('#stinger-mode [data-mode="folder"]');
    await controller.click('.thumb[data-value="intro"]');
    await controller.waitForFunction(() => document.querySelector('#stinger-current').textContent === 'intro');
    await controller.keyboard.press('t');
    await overlay.locator('#stinger[data-playing="true"]').waitFor({ timeout: 5000 });
    await overlay.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 5000 });
    assert.equal(await overlay.locator('#stinger-frames').getAttribute('data-frame'), String(frames - 1));
  });

  test('the win animation names the leading player; a fresh overlay plays nothing', async () => {
    await putState({ ...STATE, tarv: [{ pName1: 'Gina', pName2: 'Hugo', pScore1: 3, pScore2: 1 }] });
    await expectText(overlay, '#ov-name1', 'Gina');
    await controller.click('.tab[data-tab="main"]');
    await controller.click('#quick-win');
    await overlay.locator('#win[data-playing="true"]').waitFor({ timeout: 5000 });
    await expectText(overlay, '#win-name', 'Gina');
    await overlay.waitForTimeout(900);
    await overlayScreenshot(overlay, 'overlay-win.jpg');

    const fresh = await openOverlay();
    await fresh.waitForTimeout(500);
    assert.equal(await fresh.locator('#stinger').getAttribute('data-playing'), 'false');
    assert.equal(await fresh.locator('#win').getAttribute('data-playing'), null);
    await fresh.context().close();
  });

  test('an operator\'s font in data/fonts becomes the overlay\'s typeface', async (t) => {
    const font = '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf';
    if (!fs.existsSync(font)) return t.skip(`no ${font} on this machine`);
    // The overlay already open takes the font as well, and drops it again
    // when it is removed; it is removed only once taken, so that no page asks
    // for a file that has gone.
    const hasFont = (want) => [...document.fonts].some((f) => f.family.includes('TARV Overlay') && f.status === 'loaded') === want;
    server.writeData('fonts/Show Serif.ttf', fs.readFileSync(font));
    t.after(async () => {
      await overlay.waitForFunction(hasFont, true, { timeout: 5000 });
      fs.rmSync(server.data('fonts/Show Serif.ttf'));
      await overlay.waitForFunction(hasFont, false, { timeout: 5000 });
    });
    const page = await openOverlay();
    try {
      await page.waitForFunction(() => document.fonts.check('40px "TARV Overlay"') && getComputedStyle(document.documentElement).getPropertyValue('--font-overlay').includes('TARV Overlay'));
      assert.match(await page.evaluate(() => getComputedStyle(document.querySelector('.name')).fontFamily), /^"TARV Overlay"/);
    } finally {
      await page.context().close();
    }
  });

  test('settings are saved as the documents\' members and honoured by both pages', async (t) => {
    // Back as they were afterwards (the port is read at start only).
    t.after(async () => {
      await server.request('PUT', '/api/config/app', { body: { server: { port: server.port } } });
      await server.request('PUT', '/api/config/controller', { body: { confirmUpdate: 'manual', lastTab: 'main', uiDensity: 'normal' } });
      await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: false } });
      await expectText(controller, '.tab[data-tab="main"]', 'メイン');
    });
    await controller.click('.tab[data-tab="settings"]');
    await controller.selectOption('#set-density', 'compact');
    await controller.waitForFunction(() => document.documentElement.dataset.density === 'compact');
    await controller.click('label:has(#set-debug)');
    await overlay.locator('#debug:not([hidden])').waitFor();
    await expectText(overlay, '#debug-connection', 'open');
    await controller.selectOption('#set-locale-controller', 'en');
    await expectText(controller, '.tab[data-tab="settings"]', 'Settings');
    await controller.fill('#set-port', '15001');
    await controller.press('#set-port', 'Tab');
    await controller.waitForFunction(() => document.querySelector('#set-port').value === '15001');
    await new Promise((resolve) => setTimeout(resolve, 300));

    await server.expectSaved('json/controller-config.json', (config) => config.uiDensity, 'compact');
    await server.expectSaved('json/controller-config.json', (config) => config.lastTab, 'settings');
    await server.expectSaved('json/overlay-config.json', (config) => config.debugVisible, true);
    // Each control changed its own member and nothing else.
    await server.expectSaved('json/app-config.json', (config) => config, { locale: { controller: 'en' }, server: { port: 15001 } });
    await screenshot(controller, 'controller-settings.png');

    // A new controller opens on the tab last used, in English.
    const again = await openController();
    try {
      await expectText(again, '.tab[aria-selected="true"]', 'Settings');
    } finally {
      await again.context().close();
    }

  });

  test('the access panel shows the LAN URLs with QR codes', async () => {
    const info = JSON.parse(await server.request('GET', '/api/access-info'));
    await controller.click('.tab[data-tab="access"]');
    await controller.locator('#access-list:not([aria-busy])').waitFor();
    const urls = controller.locator('.access-url');
    assert.deepEqual(await urls.allTextContents(), [info.controllerUrl, info.overlayUrl]);
    assert.equal(await controller.locator('.qr svg path').count(), 2);
    await screenshot(controller, 'controller-access.png');
    await controller.click('.tab[data-tab="main"]');
  });

  test('the updates panel follows a check started anywhere', async () => {
    await controller.click('.tab[data-tab="updates"]');
    await expectText(controller, '#update-status', '起動時の確認はオフです');
    await expectText(controller, '#update-current', '5.0.0');
    // This build's update source cannot be reached: the check fails.
    await server.request('POST', '/api/update/check');
    await expectText(controller, '#update-status', '確認できませんでした');
    assert.equal(await controller.locator('#update-download').isHidden(), true);
    await controller.click('.tab[data-tab="main"]');
  });

  test('a failed save shows a warning until a later save of that document succeeds', async () => {
    await putState(STATE);
    await expectText(controller, '#score1', '0');
    const blocker = server.data('json/tarv-state.json.tmp');
    fs.mkdirSync(blocker);
    await controller.click('#plus1');
    const warning = controller.locator('.alert.save-error[data-key="state"]');
    await warning.waitFor({ timeout: 5000 });
    await expectText(controller, '#score1', '1');
    await screenshot(controller, 'controller-save-error.png');
    // A change of another document leaves it up.
    await controller.click('.tab[data-tab="stinger"]');
    await controller.waitForTimeout(1000);
    assert.equal(await warning.count(), 1);

    fs.rmdirSync(blocker);
    await controller.click('.tab[data-tab="main"]');
    await controller.click('#plus1');
    await warning.waitFor({ state: 'detached', timeout: 5000 });
    await expectSaved((state) => state.tarv[0].pScore1, 2);
  });

  test('both pages survive a restart of the server and show what it holds after it', async () => {
    await putState(STATE);
    await expectShown([controller], [overlay], STATE.tarv[0]);
    for (const page of [controller, overlay]) page.allow.push(REFUSED);
    await server.stop();
    await controller.locator('#connection[data-status="reconnecting"]').waitFor();
    // The overlay keeps its picture while the server is away.
    await overlay.waitForTimeout(300);
    await expectShown([], [overlay], STATE.tarv[0]);
    // Edited while the server is down: the pages must show the file's version.
    const row = { pName1: 'Ivo', pName2: 'Jun', pScore1: 9, pScore2: 8 };
    server.writeData('json/tarv-state.json', JSON.stringify({ ...STATE, stingerRequestId: 41, tarv: [row] }));
    await server.run();
    await controller.locator('#connection[data-status="open"]').waitFor({ timeout: 10000 });
    await expectShown([controller], [overlay], row);
    // A stinger request counted while a page was away is not played on return.
    assert.equal(await overlay.locator('#stinger').getAttribute('data-playing'), 'false');
    await controller.click('#plus2');
    await expectShown([controller], [overlay], { ...row, pScore2: 9 });
  });
});
