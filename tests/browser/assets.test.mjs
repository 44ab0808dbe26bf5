// The controller's Assets tab in headless Chromium against the real server:
// adding files through the picker and by dropping them, replacing one only
// when the operator says so, deleting one after a question that says where
// it is in use, and refusals in the operator's words. And an SVG that holds
// a script: served from data/imgs, it runs nothing, and still draws. The
// tests share one server and run in order.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { t } from '../../public/shared/i18n.js';
import { Browser, png, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
// Chromium reports every refused request on the console; these tests make
// some on purpose and check the page's words for each.
const REFUSED_ON_PURPOSE = /status of (400|412|415) .*\/api\/assets\//;

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 }],
  winAnimeRequestId: 0,
};

const ja = (key, values) => t('ja', key, values);

// Pictures that tell apart by their size.
const BLUE = png(40, 30, () => [47, 111, 239, 255]);
const RED = png(30, 40, () => [255, 90, 95, 255]);
const GREEN = png(60, 60, (x, y) => ((x - 30) ** 2 + (y - 30) ** 2 < 28 ** 2 ? [47, 207, 127, 255] : [0, 0, 0, 0]));
const file = (name, buffer, mimeType = 'image/png') => ({ name, mimeType, buffer });

let server;
let browser;
const pages = [];

async function openController({ width = 1280, height = 860 } = {}) {
  const page = await browser.open(server.url('/controller/'), { width, height, allow: [NO_ROSTER, REFUSED_ON_PURPOSE] });
  pages.push(page);
  await page.locator('#connection[data-status="open"]').waitFor();
  await page.click('.tab[data-tab="assets"]');
  await page.locator('#panel-assets:not([aria-busy])').waitFor();
  return page;
}

// The upload row of `name` once it has ended in `state`.
async function uploadRow(page, name, state) {
  const row = page.locator(`.upload[data-state="${state}"]`).filter({ has: page.locator('.upload-name', { hasText: name }) });
  await row.first().waitFor();
  return row.first();
}

// The card of `name` in the kind shown, once its picture has loaded. A card
// is drawn anew when its file changes, so each try looks it up afresh.
async function loadedCard(page, name) {
  await page.waitForFunction((n) => {
    const card = [...document.querySelectorAll('.asset')].find((c) => c.dataset.name === n);
    if (!card) return false;
    card.scrollIntoView({ block: 'nearest' });
    const image = card.querySelector('img');
    return image !== null && image.complete && image.naturalWidth > 0;
  }, name);
  return page.locator(`.asset[data-name="${name}"]`);
}

async function expectMeta(card, text) {
  await card.locator('.asset-meta', { hasText: text }).waitFor();
}

function onDisk(relative) {
  const where = server.data(relative);
  return fs.existsSync(where) ? fs.readFileSync(where) : null;
}

// Counts the uploads that the page sends from now on.
function countUploads(page) {
  const counter = { puts: 0 };
  page.on('request', (request) => {
    if (request.method() === 'PUT' && request.url().includes('/api/assets/')) counter.puts += 1;
  });
  return counter;
}

before(async () => {
  server = await Server.start();
  await server.request('PUT', '/api/state', { body: STATE });
  browser = await Browser.launch();
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

describe('the Assets tab', () => {
  let page;

  before(async () => {
    // An overlay on air, so that the controller warns of nothing.
    // It loads the frames of the stinger folder that a test below puts on air
    // and then removes a frame of: that frame's load may come just after.
    const removedFrame = /status of 404 .*\/imgs\/stinger\/intro\/frame01\.png/;
    const overlay = await browser.open(server.url('/overlay/'), { width: 1920, height: 1080, allow: [NO_ROSTER, removedFrame] });
    pages.push(overlay);
    page = await openController();
  });

  test('files chosen in the picker go up and show with their pictures; a name that exists is replaced only when confirmed', async () => {
    await page.setInputFiles('#asset-file', [file('Blue Lions.png', BLUE), file('Red Foxes.png', RED)]);
    for (const name of ['Blue Lions.png', 'Red Foxes.png']) {
      const row = await uploadRow(page, name, 'ok');
      assert.equal(await row.locator('.upload-result').textContent(), ja('assets.added'));
    }
    assert.deepEqual(onDisk('imgs/team/Blue Lions.png'), BLUE);
    assert.deepEqual(onDisk('imgs/team/Red Foxes.png'), RED);
    await expectMeta(await loadedCard(page, 'Blue Lions.png'), '40×30');
    await expectMeta(await loadedCard(page, 'Red Foxes.png'), '30×40');
    assert.equal(await page.locator('.asset-kind[data-kind="imgs/team"] .asset-count').textContent(), '2');
    await page.click('#asset-uploads-clear');
    assert.equal(await page.locator('.upload').count(), 0);

    // The same name again: the page asks, and sends nothing until told.
    const uploads = countUploads(page);
    await page.setInputFiles('#asset-file', [file('Blue Lions.png', GREEN)]);
    const question = await uploadRow(page, 'Blue Lions.png', 'asking');
    assert.equal(await question.locator('.upload-result').textContent(), ja('assets.replaceQuestion', { name: 'Blue Lions.png' }));
    assert.equal(uploads.puts, 0);
    assert.deepEqual(onDisk('imgs/team/Blue Lions.png'), BLUE);
    await question.locator('.upload-replace').click();
    const replaced = await uploadRow(page, 'Blue Lions.png', 'ok');
    assert.equal(await replaced.locator('.upload-result').textContent(), ja('assets.replaced'));
    assert.deepEqual(onDisk('imgs/team/Blue Lions.png'), GREEN);
    // The card follows the server's announcement, with the new picture.
    await expectMeta(await loadedCard(page, 'Blue Lions.png'), '60×60');
    await page.click('#asset-uploads-clear');
  });

  test('a file changed elsewhere while the question was open is not overwritten unasked', async () => {
    await page.setInputFiles('#asset-file', [file('Red Foxes.png', GREEN)]);
    const question = await uploadRow(page, 'Red Foxes.png', 'asking');
    // Another desk replaces the file meanwhile; this page's list follows it.
    const elsewhere = png(20, 20, () => [245, 196, 81, 255]);
    server.writeData('imgs/team/Red Foxes.png', elsewhere);
    await expectMeta(await loadedCard(page, 'Red Foxes.png'), '20×20');
    await question.locator('.upload-replace').click();
    const again = await uploadRow(page, 'Red Foxes.png', 'asking');
    assert.equal(await again.locator('.upload-result').textContent(), ja('assets.changedMeanwhile', { name: 'Red Foxes.png' }));
    assert.deepEqual(onDisk('imgs/team/Red Foxes.png'), elsewhere);
    await again.locator('.upload-skip').click();
    await uploadRow(page, 'Red Foxes.png', 'skipped');
    assert.deepEqual(onDisk('imgs/team/Red Foxes.png'), elsewhere);
    await page.click('#asset-uploads-clear');
  });

  test('refusals are said in the operator\'s words in both languages, and what the page can tell costs no upload', async () => {
    const uploads = countUploads(page);
    await page.setInputFiles('#asset-file', [file('notes.txt', Buffer.from('hello\n'), 'text/plain')]);
    const wrongType = await uploadRow(page, 'notes.txt', 'refused');
    const { kinds } = JSON.parse(await server.request('GET', '/api/assets'));
    const images = kinds.find((kind) => kind.kind === 'imgs/team').extensions;
    assert.equal(await wrongType.locator('.upload-result').textContent(), ja('assets.refused.extension', { types: images.join(' ') }));
    assert.equal(uploads.puts, 0);

    await page.click('.asset-kind[data-kind="csv"]');
    await page.setInputFiles('#asset-file', [file('huge.csv', Buffer.alloc(4 * 1024 * 1024 + 1, 0x41), 'text/csv')]);
    const tooBig = await uploadRow(page, 'huge.csv', 'refused');
    assert.equal(await tooBig.locator('.upload-result').textContent(), ja('assets.refused.413', { max: '4 MB', group: ja('assets.group.csv') }));
    assert.equal(uploads.puts, 0);

    // What only the server can tell: a .png that holds text, a reserved name.
    await page.click('.asset-kind[data-kind="imgs/team"]');
    await page.setInputFiles('#asset-file', [file('fake.png', Buffer.from('not a picture\n')), file('CON.png', BLUE)]);
    const fake = await uploadRow(page, 'fake.png', 'refused');
    assert.equal(await fake.locator('.upload-result').textContent(), ja('assets.refused.415'));
    assert.notEqual(await fake.locator('.upload-detail').textContent(), '');
    const reserved = await uploadRow(page, 'CON.png', 'refused');
    assert.equal(await reserved.locator('.upload-result').textContent(), ja('assets.refused.400'));
    assert.equal(uploads.puts, 2);
    assert.equal(onDisk('imgs/team/fake.png'), null);
    assert.equal(onDisk('imgs/team/CON.png'), null);

    // The rows change language with the page.
    await server.request('PATCH', '/api/config/app', { body: { locale: { controller: 'en' } }, contentType: 'application/merge-patch+json' });
    await fake.locator('.upload-result', { hasText: t('en', 'assets.refused.415') }).waitFor();
    assert.equal(await tooBig.locator('.upload-result').textContent(), 'This file is too big: at most 4 MB for CSV files');
    await server.request('PATCH', '/api/config/app', { body: { locale: { controller: 'ja' } }, contentType: 'application/merge-patch+json' });
    await fake.locator('.upload-result', { hasText: ja('assets.refused.415') }).waitFor();
    await page.click('#asset-uploads-clear');
  });

  test('stinger frames go into a folder; deleting one asks first and says that the current stinger uses it', async () => {
    await page.click('.asset-kind[data-kind="imgs/stinger"]');
    await page.selectOption('#asset-folder', { label: ja('assets.folderNew') });
    // No name yet: nothing is sent.
    await page.click('#asset-add');
    assert.equal(await page.locator('#asset-new-folder').evaluate((input) => input.validity.valid), false);
    await page.fill('#asset-new-folder', 'intro');
    const frames = [1, 2].map((n) => file(`frame0${n}.png`, png(32, 18, () => [40 * n, 80, 200, 255])));
    await page.setInputFiles('#asset-file', frames);
    await uploadRow(page, 'intro/frame01.png', 'ok');
    await uploadRow(page, 'intro/frame02.png', 'ok');
    // The new folder is offered from now on, and chosen, beside the top
    // level, where a single stinger image goes.
    await page.waitForFunction(() => document.querySelector('#asset-folder').value === 'intro');
    assert.deepEqual(await page.locator('#asset-folder option').allTextContents(), ['intro', ja('assets.folderRoot'), ja('assets.folderNew')]);
    await page.selectOption('#asset-folder', { label: ja('assets.folderRoot') });
    await page.setInputFiles('#asset-file', [file('single.png', png(32, 18, () => [240, 170, 40, 255]))]);
    await uploadRow(page, 'single.png', 'ok');
    assert.notEqual(onDisk('imgs/stinger/single.png'), null);
    await page.selectOption('#asset-folder', 'intro');
    // A third frame dropped on the panel goes to the same folder.
    const dropped = await page.evaluateHandle((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'frame03.png', { type: 'image/png' }));
      return transfer;
    }, [...png(32, 18, () => [200, 80, 40, 255])]);
    await page.dispatchEvent('#panel-assets', 'drop', { dataTransfer: dropped });
    await uploadRow(page, 'intro/frame03.png', 'ok');
    assert.notEqual(onDisk('imgs/stinger/intro/frame03.png'), null);
    await loadedCard(page, 'intro/frame03.png');
    // A dropped folder becomes a stinger folder of its name. Chromium gives
    // a script no way to make a drop of a folder, so the panel is handed one
    // made of the entry interface that a real drop has.
    const frame = [...png(16, 9, () => [90, 200, 90, 255])];
    await page.evaluate((bytes) => {
      const fileEntry = (name) => ({ isFile: true, isDirectory: false, name, file: (done) => done(new File([new Uint8Array(bytes)], name, { type: 'image/png' })) });
      const batches = [[fileEntry('b10.png'), fileEntry('b2.png')], []];
      const folder = { isFile: false, isDirectory: true, name: 'outro', createReader: () => ({ readEntries: (done) => done(batches.shift() ?? []) }) };
      return window.tarvController.panels.assets.drop({ items: [{ webkitGetAsEntry: () => folder }], files: [] });
    }, frame);
    await uploadRow(page, 'outro/b2.png', 'ok');
    await uploadRow(page, 'outro/b10.png', 'ok');
    assert.notEqual(onDisk('imgs/stinger/outro/b10.png'), null);
    // A folder's frames exported anew: one press answers every question.
    await page.click('#asset-uploads-clear');
    await page.selectOption('#asset-folder', 'outro');
    const anew = ['b2.png', 'b10.png'].map((name) => file(name, png(16, 9, () => [250, 250, 250, 255])));
    await page.setInputFiles('#asset-file', anew);
    await uploadRow(page, 'outro/b2.png', 'asking');
    await uploadRow(page, 'outro/b10.png', 'asking');
    await page.click('#asset-replace-all');
    await uploadRow(page, 'outro/b2.png', 'ok');
    await uploadRow(page, 'outro/b10.png', 'ok');
    assert.deepEqual(onDisk('imgs/stinger/outro/b10.png'), anew[1].buffer);
    assert.equal(await page.locator('#asset-replace-all').isHidden(), true);

    // The folder becomes the stinger on air.
    await server.request('PATCH', '/api/state', {
      body: { configTab: { stingerImage: { mode: 'folder', folder: 'intro' } } },
      contentType: 'application/merge-patch+json',
    });
    const inUse = ja('assets.use.stingerFolder', { folder: 'intro' });
    await page.locator('.asset-group-use', { hasText: inUse }).waitFor();

    // Cancel keeps the file; confirming deletes it.
    const card = page.locator('.asset[data-name="intro/frame01.png"]');
    await card.locator('.asset-delete').click();
    const dialog = page.locator('#asset-delete-dialog');
    await dialog.waitFor();
    assert.equal(await page.locator('#asset-delete-uses-list').textContent(), inUse);
    await page.click('#asset-delete-cancel');
    await dialog.waitFor({ state: 'hidden' });
    assert.notEqual(onDisk('imgs/stinger/intro/frame01.png'), null);
    await card.locator('.asset-delete').click();
    await page.click('#asset-delete-confirm');
    await card.waitFor({ state: 'detached' });
    assert.equal(onDisk('imgs/stinger/intro/frame01.png'), null);
    assert.notEqual(onDisk('imgs/stinger/intro/frame02.png'), null);

    // A file nothing uses: no warning.
    await page.click('.asset-kind[data-kind="imgs/team"]');
    await page.locator('.asset[data-name="Red Foxes.png"] .asset-delete').click();
    await dialog.waitFor();
    assert.equal(await page.locator('#asset-delete-uses').isHidden(), true);
    await page.click('#asset-delete-confirm');
    await page.locator('.asset[data-name="Red Foxes.png"]').waitFor({ state: 'detached' });
    await page.click('#asset-uploads-clear');
  });

  test('where a file is in use, from the documents and the list', async () => {
    const rows = [
      ['the single stinger', 'imgs/stinger', 'wipe.png', { mode: 'single', file: 'wipe.png' }, [], ['assets.use.stinger']],
      ['another single image', 'imgs/stinger', 'other.png', { mode: 'single', file: 'wipe.png' }, [], []],
      ['a frame of the stinger folder', 'imgs/stinger', 'intro/f1.png', { mode: 'folder', folder: 'intro' }, [], ['assets.use.stingerFolder']],
      ['a folder whose name begins the same', 'imgs/stinger', 'intro2/f1.png', { mode: 'folder', folder: 'intro' }, [], []],
      ['the single file while a folder plays', 'imgs/stinger', 'wipe.png', { mode: 'folder', folder: 'intro', file: 'wipe.png' }, [], []],
      ['the same name in another kind', 'imgs/team', 'wipe.png', { mode: 'single', file: 'wipe.png' }, [], []],
      ['the first font by name', 'fonts', 'A Sans.woff2', {}, ['B Serif.ttf', 'A Sans.woff2', '0 readme.txt'], ['assets.use.overlayFont']],
      ['a later font', 'fonts', 'B Serif.ttf', {}, ['B Serif.ttf', 'A Sans.woff2'], []],
      ['the roster', 'csv', 'players.csv', {}, [], ['assets.use.roster']],
      ['another CSV file', 'csv', 'teams.csv', {}, [], []],
    ];
    const found = await page.evaluate(async (rows) => {
      const { usesOf } = await import('/controller/asset-uses.js');
      return rows.map(([, kind, name, stingerImage, fonts]) => {
        const documents = { state: { configTab: { stingerImage } } };
        const assets = fonts.map((font) => ({ kind: 'fonts', name: font, size: 1 }));
        return usesOf(kind, name, { documents, assets }).map((use) => use.key);
      });
    }, rows);
    rows.forEach(([row, , , , , expected], i) => assert.deepEqual(found[i], expected, row));
  });

  test('screenshots, full width and docked', async () => {
    await server.request('PATCH', '/api/state', {
      body: { configTab: { stingerImage: { mode: 'single', file: '' } } },
      contentType: 'application/merge-patch+json',
    });
    const crest = (hue) => (x, y) => {
      const inside = Math.abs(x - 48) + Math.abs(y - 40) < 36 || (y > 40 && Math.abs(x - 48) < 30 && y < 84 - Math.abs(x - 48) / 2);
      return inside ? hue : [0, 0, 0, 0];
    };
    server.writeData('imgs/team/Red Foxes.png', png(96, 96, crest([255, 90, 95, 255])));
    server.writeData('imgs/team/Golden Bears.png', png(96, 96, crest([245, 196, 81, 255])));
    server.writeData('imgs/team/Night Owls.png', png(96, 96, crest([150, 110, 255, 255])));
    await page.click('.asset-kind[data-kind="imgs/team"]');
    await page.setInputFiles('#asset-file', [file('Green Herons.png', png(96, 96, crest([47, 207, 127, 255]))), file('roster.txt', Buffer.from('x'), 'text/plain')]);
    await uploadRow(page, 'Green Herons.png', 'ok');
    for (const name of ['Blue Lions.png', 'Red Foxes.png', 'Golden Bears.png', 'Night Owls.png', 'Green Herons.png']) await loadedCard(page, name);
    await page.evaluate(() => window.scrollTo(0, 0));
    // The notices of the deletions above go by themselves.
    await page.waitForFunction(() => document.querySelector('.alert.notice') === null);
    await screenshot(page, 'controller-assets.png');

    const docked = await openController({ width: 400, height: 900 });
    await docked.click('.asset-kind[data-kind="imgs/stinger"]');
    await loadedCard(docked, 'intro/frame02.png');
    await docked.evaluate(() => window.scrollTo(0, 0));
    await screenshot(docked, 'controller-assets-docked.png');
    // Every control stays within the panel and big enough for a finger.
    const controls = await docked.$$eval('#panel-assets button:not([hidden]), #panel-assets select', (elements) =>
      elements.filter((e) => e.getClientRects().length > 0 && !e.closest('dialog')).map((e) => {
        const box = e.getBoundingClientRect();
        return { what: e.className || e.id, right: box.right, height: box.height };
      }),
    );
    for (const control of controls) {
      assert.ok(control.right <= 400, `${control.what} sticks out`);
      assert.ok(control.height >= 44, `${control.what} is ${control.height} px high`);
    }
  });
});

describe('an SVG that holds a script', () => {
  const SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60" viewBox="0 0 120 60" onload="document.title = 'onload ran'; fetch('/api/health?svg-onload-ran')">
  <rect width="120" height="60" rx="8" fill="#4f8cff"/>
  <script>document.title = 'script ran'; fetch('/api/health?svg-script-ran');</script>
</svg>`;

  before(() => server.writeData('imgs/logo/crest.svg', SVG));

  test('opened at its own URL it runs nothing', async () => {
    const ran = [];
    const context = await browser.chromium.newContext();
    const page = await context.newPage();
    page.on('request', (request) => {
      if (request.url().includes('svg-')) ran.push(request.url());
    });
    let response = null;
    try {
      response = await page.goto(server.url('/imgs/logo/crest.svg'), { waitUntil: 'load' });
    } catch (error) {
      // Served as a download: nothing of it runs either.
      assert.match(error.message, /download/i);
    }
    if (response !== null) {
      assert.equal(response.status(), 200);
      assert.equal(await page.evaluate(() => document.title), '');
      assert.equal(await page.evaluate(() => document.querySelector('rect') !== null), true);
    }
    assert.deepEqual(ran, []);
    await context.close();
  });

  test('the same SVG draws in an <img>, as the Assets tab shows it', async () => {
    const page = await openController();
    await page.click('.asset-kind[data-kind="imgs/logo"]');
    const card = await loadedCard(page, 'crest.svg');
    assert.equal(await card.locator('img').evaluate((image) => image.naturalWidth), 120);
  });
});

describe('an upload over its kind\'s limit, sent by a script', () => {
  test('the browser sends it whole and reads the refusal, not a network error', async () => {
    const page = await browser.open(server.url('/controller/'), { allow: [NO_ROSTER, /status of 413 .*\/api\/assets\//] });
    pages.push(page);
    const answer = await page.evaluate(async (bytes) => {
      try {
        const response = await fetch('/api/assets/imgs/logo/huge.png', { method: 'PUT', body: new Blob([new Uint8Array(bytes)]) });
        return { status: response.status, text: await response.text() };
      } catch (error) {
        return { status: 0, text: String(error) };
      }
    }, 40 * 1024 * 1024);
    assert.equal(answer.status, 413, answer.text);
    assert.match(answer.text, /at most 32 MB/);
    assert.equal(onDisk('imgs/logo/huge.png'), null);
  });
});
