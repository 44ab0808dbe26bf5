// Live connections in the pages: a link that dies without a close is noticed
// and made anew, the controller lists every connected page and warns while no
// overlay is there, and files added or replaced under data show without a
// reload. The server pings every second here, and the pages that meet a
// half-open link ask for a heartbeat every second (`?heartbeat=1`) unless
// TARV_TEST_HEARTBEAT_S says otherwise.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, afterEach, before, describe, test } from 'node:test';
import { alphaAt, Browser, png, Relay, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
// A page that gives up a link or an unanswered handshake, and its attempts
// while the link is down, are reported by Chromium on the console.
const LINK_DOWN = /WebSocket connection to .* failed/;
// TARV_TEST_HEARTBEAT_S=5 measures the detection at the pages' own default.
const HEARTBEAT_S = Number(process.env.TARV_TEST_HEARTBEAT_S ?? 1);

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 }],
  winAnimeRequestId: 0,
};

let server;
let browser;
const pages = [];
let openPages = [];

before(async () => {
  server = await Server.start({ env: { TARV_PING_INTERVAL_MS: '1000' } });
  browser = await Browser.launch();
  await putState(STATE);
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

async function open(url, options = {}) {
  const page = await browser.open(url, { ...options, allow: [NO_ROSTER, ...(options.allow ?? [])] });
  pages.push(page);
  openPages.push(page);
  return page;
}

async function openController(url, options) {
  const page = await open(url, options);
  await page.locator('#connection[data-status="open"]').waitFor();
  return page;
}

async function openOverlay(url, options) {
  const page = await open(url, { width: 1920, height: 1080, ...options });
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  return page;
}

async function putState(state) {
  await server.request('PUT', '/api/state', { body: state });
}

async function expectText(page, selector, text, timeout = 5000) {
  await page
    .waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text], { timeout })
    .catch(async () => {
      const actual = await page.locator(selector).textContent();
      assert.fail(`${selector}: expected ${JSON.stringify(text)}, shown ${JSON.stringify(actual)}`);
    });
}

// The names in the controller's Devices view, as "kind|name|self".
async function devicesShown(page) {
  return page.$$eval('#devices-list .device', (cards) =>
    cards.map((card) => `${card.dataset.kind}|${card.querySelector('.device-name').textContent}|${card.classList.contains('self') ? 'self' : ''}`),
  );
}

async function expectDevices(page, expected) {
  await page
    .waitForFunction(
      (want) =>
        JSON.stringify(
          [...document.querySelectorAll('#devices-list .device')].map(
            (card) => `${card.dataset.kind}|${card.querySelector('.device-name').textContent}|${card.classList.contains('self') ? 'self' : ''}`,
          ),
        ) === JSON.stringify(want),
      expected,
      { timeout: 5000 },
    )
    .catch(async () => assert.deepEqual(await devicesShown(page), expected));
}

// Records in the page when its link is given up and when the state with the
// first player `name` arrives, as Unix ms of the machine's one clock.
async function watchLink(page, name) {
  await page.evaluate((name) => {
    const conn = (window.tarvController ?? window.tarvOverlay).conn;
    window.linkTimes = {};
    conn.on('status', ({ status }) => {
      if (status === 'reconnecting') window.linkTimes.reconnecting ??= Date.now();
    });
    conn.on('document', ({ name: doc, document: state }) => {
      if (doc === 'state' && state?.tarv?.[0]?.pName1 === name) window.linkTimes.shown ??= Date.now();
    });
  }, name);
}

describe('live connections', () => {
  // Each test's pages leave with it, so that the next one sees only its own.
  afterEach(async () => {
    for (const page of openPages) if (!page.isClosed()) await page.context().close();
    openPages = [];
  });

  test('the Devices view lists every page with its name, and warns while no overlay is connected', async () => {
    const controller = await openController(server.url('/controller/?name=Desk'));
    const warning = controller.locator('.alert.no-overlay');
    await warning.waitFor({ timeout: 5000 });
    await expectText(controller, '.alert.no-overlay .alert-title', 'オーバーレイが接続されていません: 配信にスコアボードが出ていません');

    const overlay = await openOverlay(server.url(`/overlay/?name=${encodeURIComponent('OBS main')}`));
    const tablet = await openController(server.url(`/controller/?name=${encodeURIComponent('iPad 実況席')}`), { width: 400, height: 860 });
    await warning.waitFor({ state: 'detached', timeout: 5000 });

    await controller.click('.tab[data-tab="devices"]');
    await expectDevices(controller, ['overlay|OBS main|', 'controller|Desk|self', 'controller|iPad 実況席|']);
    await expectText(controller, '#devices-count', '3');
    // Each page marks itself by its own id.
    await tablet.click('.tab[data-tab="devices"]');
    await expectDevices(tablet, ['overlay|OBS main|', 'controller|Desk|', 'controller|iPad 実況席|self']);
    // Round trips show once the server has had a pong from each.
    await controller.waitForFunction(() => [...document.querySelectorAll('.device-rtt')].every((e) => e.dataset.quality !== 'none'), null, {
      timeout: 5000,
    });
    // Every page here runs on the server's own machine.
    assert.deepEqual(await controller.locator('.device-address').allTextContents(), ['127.0.0.1', '127.0.0.1', '127.0.0.1']);
    assert.equal(await controller.locator('.device-local:visible').count(), 3);
    await screenshot(controller, 'controller-devices.png');

    // The overlay goes away and comes back.
    await overlay.context().close();
    await warning.waitFor({ timeout: 5000 });
    await expectDevices(controller, ['controller|Desk|self', 'controller|iPad 実況席|']);
    await controller.click('.tab[data-tab="main"]');
    await tablet.click('.tab[data-tab="main"]');
    await tablet.locator('.alert.no-overlay').waitFor({ timeout: 5000 });
    await screenshot(tablet, 'controller-no-overlay.png');
    await openOverlay(server.url('/overlay/?name=OBS%20backup'));
    await warning.waitFor({ state: 'detached', timeout: 5000 });
    await tablet.locator('.alert.no-overlay').waitFor({ state: 'detached', timeout: 5000 });

    // A name set in the view is taken at once (the controller joins anew, so
    // it is listed last) and kept on this device. A name is text, however it
    // looks.
    const tricky = '<img src=x onerror="document.title=1">';
    await controller.click('.tab[data-tab="devices"]');
    await controller.fill('#device-name', tricky);
    await controller.press('#device-name', 'Enter');
    await expectDevices(tablet, ['overlay|OBS backup|', 'controller|iPad 実況席|self', `controller|${tricky}|`]);
    assert.equal(await tablet.locator('#devices-list img').count(), 0);
    assert.equal(await controller.evaluate(() => localStorage.getItem('tarv.controllerName')), tricky);
    const listed = JSON.parse(await server.request('GET', '/api/clients')).clients;
    assert.deepEqual(listed.map((c) => c.name).sort(), ['OBS backup', tricky, 'iPad 実況席'].sort());
  });

  test('a half-open link: both pages show "reconnecting" within three heartbeats and then what changed meanwhile', async () => {
    const relay = await Relay.start(server.port);
    let controller;
    let overlay;
    try {
      const allow = [LINK_DOWN];
      controller = await openController(relay.url(`/controller/?heartbeat=${HEARTBEAT_S}&name=Relay`), { allow });
      await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: true } });
      overlay = await openOverlay(relay.url(`/overlay/?heartbeat=${HEARTBEAT_S}&name=Relay`), { allow });
      const before = { pName1: 'Mio', pName2: 'Noa', pScore1: 2, pScore2: 1 };
      await putState({ ...STATE, tarv: [before] });
      await expectText(controller, '#score1', '2');
      await expectText(overlay, '#ov-name1', 'Mio');
      await expectText(overlay, '#debug-connection', 'open');
      const after = { pName1: 'Oto', pName2: 'Noa', pScore1: 3, pScore2: 1 };
      for (const page of [controller, overlay]) await watchLink(page, after.pName1);

      const frozenAt = Date.now();
      relay.freeze();
      // The change is made at once, while both links are half-open.
      await putState({ ...STATE, tarv: [after] });
      const limit = 3 * HEARTBEAT_S * 1000 + 1000;
      await controller.locator('#connection[data-status="reconnecting"]').waitFor({ timeout: limit });
      await expectText(overlay, '#debug-connection', 'reconnecting', limit);
      // The overlay keeps its picture meanwhile.
      await expectText(overlay, '#ov-name1', 'Mio');
      await expectText(overlay, '#ov-score1', '2');
      assert.deepEqual(await alphaAt(overlay, [[700, 90]]), [255]);
      assert.equal(await controller.locator('#score1').textContent(), '2');

      // The link comes back; the pages' next attempts get through.
      const thawedAt = Date.now();
      relay.thaw();
      await expectText(controller, '#score1', '3', 10000);
      await expectText(overlay, '#ov-name1', 'Oto', 10000);
      await controller.locator('#connection[data-status="open"]').waitFor();
      await expectText(overlay, '#debug-connection', 'open');
      for (const [label, page] of [
        ['controller', controller],
        ['overlay', overlay],
      ]) {
        const times = await page.evaluate(() => window.linkTimes);
        assert.ok(times.reconnecting && times.shown && times.shown > times.reconnecting, `${label}: ${JSON.stringify(times)}`);
        console.log(
          `# ${label}, heartbeat ${HEARTBEAT_S} s: half-open link to "reconnecting" ${times.reconnecting - frozenAt} ms,` +
            ` to the change shown ${times.shown - frozenAt} ms (${times.shown - thawedAt} ms after the link came back)`,
        );
      }
      // The server dropped the dead links: each page is listed once.
      const listed = async () =>
        JSON.parse(await server.request('GET', '/api/clients'))
          .clients.filter((c) => c.name === 'Relay')
          .map((c) => c.kind)
          .sort();
      for (let i = 0; i < 50 && (await listed()).length > 2; i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepEqual(await listed(), ['controller', 'overlay']);
      await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: false } });
    } finally {
      // The pages go first: a load they start through the relay once it is
      // closed would be refused.
      for (const page of [controller, overlay]) await page?.context().close();
      await relay.close();
    }
  });

  test('images, the roster and fonts added or replaced under data show without a reload', async (t) => {
    const serif = '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf';
    const mono = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
    if (!fs.existsSync(serif) || !fs.existsSync(mono)) return t.skip('no DejaVu fonts on this machine');
    const solid = (w, h, colour) => png(w, h, () => colour);
    server.writeData('imgs/stinger/wipe.png', solid(64, 36, [40, 90, 250, 255]));
    for (let i = 0; i < 3; i += 1) server.writeData(`imgs/stinger/intro/00${i}.png`, solid(32, 18, [20, 200, 90, 255]));
    server.writeData('fonts/Show.ttf', fs.readFileSync(serif));
    await putState({ ...STATE, configTab: { stingerImage: { file: 'wipe.png', folder: '', mode: 'single' } } });

    const controller = await openController(server.url('/controller/'));
    const overlay = await openOverlay(server.url('/overlay/'));
    const sample = 'Scoreboard 0123 WINNER';
    // The width of a line in the overlay's typeface, and in reference faces
    // made from the files.
    const width = (family) =>
      overlay.evaluate(
        ([family, sample]) => {
          const context = new OffscreenCanvas(10, 10).getContext('2d');
          context.font = `40px ${family}`;
          return context.measureText(sample).width;
        },
        [family, sample],
      );
    const reference = async (file, family) => {
      await overlay.evaluate(
        async ([family, bytes]) => document.fonts.add(await new FontFace(family, new Uint8Array(bytes)).load()),
        [family, [...fs.readFileSync(file)]],
      );
      return width(`"${family}"`);
    };
    const overlayFaces = () => overlay.evaluate(() => [...document.fonts].filter((f) => f.family.includes('TARV Overlay')).map((f) => f.status));
    await overlay.waitForFunction(() => [...document.fonts].some((f) => f.family.includes('TARV Overlay') && f.status === 'loaded'));
    const serifWidth = await reference(serif, 'Reference Serif');
    const monoWidth = await reference(mono, 'Reference Mono');
    assert.notEqual(serifWidth, monoWidth);
    assert.equal(await width('"TARV Overlay"'), serifWidth);
    // The image the stinger plays, decoded ahead of time, by its size.
    const preloaded = (part, naturalWidth) =>
      overlay.waitForFunction(
        async ([part, naturalWidth]) => {
          const entry = [...window.tarvOverlay.stinger.images].find(([url]) => url.includes(part));
          return entry !== undefined && (await entry[1])?.naturalWidth === naturalWidth;
        },
        [part, naturalWidth],
        { timeout: 5000 },
      );
    await preloaded('/wipe.png', 64);
    for (const page of [controller, overlay]) await page.evaluate(() => (window.notReloaded = true));

    await controller.click('.tab[data-tab="stinger"]');
    await controller.locator('.thumb[data-value="wipe.png"]').waitFor();

    // A new image, a replaced one (another size under the same name), a
    // roster and a replaced font.
    server.writeData('imgs/stinger/flash.png', solid(48, 27, [250, 200, 40, 255]));
    server.writeData('imgs/stinger/wipe.png', solid(16, 9, [250, 60, 60, 255]));
    server.writeData('csv/players.csv', 'Pia\nQuinn\n');
    fs.writeFileSync(server.data('fonts/Show.ttf'), fs.readFileSync(mono));

    await controller.locator('.thumb[data-value="flash.png"]').waitFor({ timeout: 5000 });
    const thumbWidth = (name) => controller.evaluate((name) => document.querySelector(`.thumb[data-value="${name}"] img`)?.naturalWidth, name);
    await controller.waitForFunction(() => document.querySelector('.thumb[data-value="wipe.png"] img')?.naturalWidth === 16, null, { timeout: 5000 }).catch(async () => {
      assert.fail(`the replaced thumbnail is ${await thumbWidth('wipe.png')} px wide`);
    });
    await controller.waitForFunction(() => window.tarvController.panels.main.roster.entries?.length === 2, null, { timeout: 5000 });
    await preloaded('/wipe.png?v=', 16);
    await overlay
      .waitForFunction(
        ([sample, monoWidth]) => {
          const context = new OffscreenCanvas(10, 10).getContext('2d');
          context.font = '40px "TARV Overlay"';
          return context.measureText(sample).width === monoWidth;
        },
        [sample, monoWidth],
        { timeout: 5000 },
      )
      .catch(async () => assert.fail(`the overlay's typeface is ${await width('"TARV Overlay"')} wide, the new font ${monoWidth}`));
    // One face of the family, the new one: the old one made way for it.
    assert.deepEqual(await overlayFaces(), ['loaded']);
    assert.match(await overlay.evaluate(() => getComputedStyle(document.querySelector('.name')).fontFamily), /^"TARV Overlay"/);

    // A new frame in the folder the stinger plays is decoded before any
    // playback asks for it.
    await controller.click('#stinger-mode [data-mode="folder"]');
    await controller.click('.thumb[data-value="intro"]');
    await preloaded('/intro/002.png', 32);
    server.writeData('imgs/stinger/intro/003.png', solid(24, 18, [200, 20, 90, 255]));
    await preloaded('/intro/003.png?v=', 24);
    await expectText(controller, '.thumb[data-value="intro"] .thumb-meta', '4 フレーム');

    // The font taken away: back to the built-in typeface.
    fs.rmSync(server.data('fonts/Show.ttf'));
    await overlay.waitForFunction(() => ![...document.fonts].some((f) => f.family.includes('TARV Overlay')), null, { timeout: 5000 });
    for (const page of [controller, overlay]) assert.equal(await page.evaluate(() => window.notReloaded), true);
  });
});
