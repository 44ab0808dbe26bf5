// The pages beside the broadcast software. The overlay in a browser source
// (given here the page API that OBS's browser source documents: a
// `window.obsstudio` object, and `obsSourceActiveChanged` /
// `obsSourceVisibleChanged` dispatched on the window with the state in
// `detail`) replays its scene's entrance when it comes on air and tells the
// server; in a plain browser or the preview it does neither. The controller
// shows the link to OBS as the server reports it: Settings' OBS card (the
// password only as "set" or "not set"), the live line, OBS's scenes, the
// outputs' running times, Save replay, Devices' on air and off air, the
// warning while the game is live with no overlay on air, and the chapters.
//
// Against real OBS (tests/obs: headless, in a network namespace that holds
// loopback alone, which run.mjs gives each file as root): the password set
// through the card, the link's words, OBS's scenes and a switch from the
// controller. What real OBS here cannot show at will (a browser source to
// find, a stream running, a replay saved) comes from a stand-in for the
// link's routes, routed in the browser (`Fake` below), with
// `broadcast:update` handed to the page's connection as the server sends
// it. Everything else, the chapters included, goes to the real server.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, screenshot, Server } from './harness.mjs';
import { assertIsolated, Obs, SCENES } from '../obs/obs.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
const ISOLATED = (() => {
  try {
    assertIsolated();
    return true;
  } catch {
    return false;
  }
})();
const PASSWORD = 'pä$$ "wörd" <&> \\ 🔑';

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  scene: 'game',
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 1, pScore2: 0 }],
  winAnimeRequestId: 0,
};

// OBS's browser-source page API as its documentation gives it: the object,
// and the source's events on the window.
const BROWSER_SOURCE = `
  window.obsstudio = { pluginVersion: '2.21.1', getControlLevel: (callback) => callback(1) };
  window.testSource = {
    active: (active) => window.dispatchEvent(new CustomEvent('obsSourceActiveChanged', { detail: { active } })),
    visible: (visible) => window.dispatchEvent(new CustomEvent('obsSourceVisibleChanged', { detail: { visible } })),
  };`;
// The same events in a page without the object: a plain browser.
const EVENTS_ONLY = BROWSER_SOURCE.replace(/window\.obsstudio = [^;]*;/, '');

let server;
let browser;
const pages = [];

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  await server.request('PUT', '/api/state', { body: STATE, contentType: 'application/json' });
  await server.request('PATCH', '/api/config/app', { body: { locale: { controller: 'en' } }, contentType: 'application/merge-patch+json' });
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

async function open(url, options = {}) {
  const page = await browser.open(url, { ...options, allow: [NO_ROSTER, ...(options.allow ?? [])] });
  pages.push(page);
  return page;
}

// An overlay whose WebSocket messages to the server are kept, in order.
async function openOverlay(url, init) {
  const told = [];
  const page = await open(server.url(url), {
    width: 1920,
    height: 1080,
    init,
    prepare: (context) =>
      context.on('page', (opened) =>
        opened.on('websocket', (socket) =>
          socket.on('framesent', ({ payload }) => {
            const message = JSON.parse(String(payload));
            if (message.type === 'overlay:on-air') told.push(message.payload);
          }),
        ),
      ),
  });
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  await page.waitForFunction(() => window.tarvOverlay.conn.status === 'open');
  return { page, told };
}

// Fires the source's event and tells, in the same task, whether the scene
// on air started an entrance (an opacity animation from 0) and whether a
// stinger or the win animation runs.
function fire(page, kind, value) {
  return page.evaluate(
    ([kind, value]) => {
      window.testSource[kind](value);
      const scene = document.getElementById(`scene-${window.tarvOverlay.stage.shown}`);
      const entering = scene.getAnimations().some((animation) => animation.effect.getKeyframes()[0]?.opacity === '0');
      return {
        entering,
        stinger: document.getElementById('stinger').dataset.playing === 'true',
        win: document.getElementById('win').dataset.playing === 'true',
      };
    },
    [kind, value],
  );
}

async function until(check, what, timeout = 3000) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('the overlay in a browser source', () => {
  test('replays its entrance when it comes on air, and tells the server each change and after a reconnect', async () => {
    const { page, told } = await openOverlay('/overlay/?name=OBS', BROWSER_SOURCE);
    // The source has said nothing yet: nothing is told.
    await page.waitForTimeout(300);
    assert.deepEqual(told, []);

    const shown = await fire(page, 'visible', true);
    assert.deepEqual(shown, { entering: false, stinger: false, win: false }, 'shown, not on program: no entrance');
    await until(() => told.length === 1, 'the first report');
    assert.deepEqual(told[0], { active: false, visible: true });

    const onAir = await fire(page, 'active', true);
    assert.deepEqual(onAir, { entering: true, stinger: false, win: false }, 'on air: the entrance, never a stinger or the win');
    await until(() => told.length === 2, 'the on-air report');
    assert.deepEqual(told[1], { active: true, visible: true });

    // Still on air: no second entrance.
    await page.waitForTimeout(400);
    assert.equal((await fire(page, 'active', true)).entering, false);
    const offAir = await fire(page, 'active', false);
    assert.equal(offAir.entering, false);
    await until(() => told.length === 4, 'the off-air report');
    assert.deepEqual(told[3], { active: false, visible: true });

    // After a reconnect the server hears it again.
    await page.evaluate(() => window.tarvOverlay.conn.reconnect());
    await until(() => told.length === 5, 'the report after the reconnect');
    assert.deepEqual(told[4], { active: false, visible: true });

    // The server keeps the last report for Devices.
    const reported = async (expected) => {
      const end = Date.now() + 3000;
      for (;;) {
        const { clients } = JSON.parse(await server.request('GET', '/api/clients'));
        const onAir = clients.find((client) => client.kind === 'overlay' && client.name === 'OBS')?.onAir;
        if (onAir === expected || Date.now() > end) return onAir;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    assert.equal(await reported(false), false);
    await fire(page, 'active', true);
    assert.equal(await reported(true), true);
    await page.close();
  });

  test('with animations off it cuts: no entrance, the report still goes', async () => {
    await server.request('PATCH', '/api/config/overlay', { body: { animationEnabled: false }, contentType: 'application/merge-patch+json' });
    try {
      const { page, told } = await openOverlay('/overlay/', BROWSER_SOURCE);
      assert.equal((await fire(page, 'active', true)).entering, false);
      await until(() => told.length === 1, 'the report');
      assert.deepEqual(told[0], { active: true, visible: true });
      await page.close();
    } finally {
      await server.request('PATCH', '/api/config/overlay', { body: { animationEnabled: true }, contentType: 'application/merge-patch+json' });
    }
  });

  for (const [name, url, init] of [
    ['a plain browser', '/overlay/', EVENTS_ONLY],
    ['the preview, even in a browser source', '/overlay/?client=preview', BROWSER_SOURCE],
  ]) {
    test(`in ${name} the events do nothing`, async () => {
      const { page, told } = await openOverlay(url, init);
      assert.deepEqual(await fire(page, 'visible', true), { entering: false, stinger: false, win: false });
      assert.deepEqual(await fire(page, 'active', true), { entering: false, stinger: false, win: false });
      await page.waitForTimeout(400);
      assert.deepEqual(told, []);
      await page.close();
    });
  }
});

// A stand-in for the server's link to OBS: what it answers, and what the
// page asked of it.
class Fake {
  constructor() {
    this.asked = [];
    this.status = {
      enabled: true,
      host: '127.0.0.1',
      port: 4455,
      passwordSet: true,
      link: { state: 'connected', words: 'connected to OBS 29.0.2', obsVersion: '29.0.2', since: Date.now() },
      programScene: 'Game',
      scenes: ['Starting', 'Game', 'Casters', 'Break'],
      streaming: { active: true, since: Date.now() - 65_000 },
      recording: { active: false, paused: false, since: null, folder: '/tmp/rec' },
      replayBuffer: { active: true },
      lastReplay: null,
      tally: [
        { input: 'Overlay', found: 'url', onAir: true, visible: true, scenes: ['Game'] },
        { input: 'Overlay 2', found: 'picked', onAir: false, visible: false, scenes: [] },
      ],
      showScene: 'game',
    };
  }

  async route(context) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url('') });
    await context.route(/\/api\/broadcast/, async (route) => {
      const request = route.request();
      const url = new URL(request.url());
      this.asked.push({ method: request.method(), path: url.pathname + url.search, body: request.postData() });
      const json = (body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      if (url.pathname === '/api/broadcast') return json(this.status);
      if (url.pathname === '/api/broadcast/password') {
        this.status.passwordSet = request.method() === 'PUT' && (request.postData() ?? '') !== '';
        return json({ passwordSet: this.status.passwordSet });
      }
      if (url.pathname === '/api/broadcast/scene') return json({ programScene: url.searchParams.get('name') });
      if (url.pathname === '/api/broadcast/replay') return json({ file: '/home/desk/Videos/Replay 2027-01-02 03-10-00.mkv' });
      return route.fulfill({ status: 404, body: 'no such route' });
    });
    // The real server's own word on its link (to no OBS here) does not
    // reach the page; every other message does.
    await context.addInitScript(() => {
      const Socket = window.WebSocket;
      window.WebSocket = class extends Socket {
        addEventListener(type, listener, options) {
          if (type !== 'message') return super.addEventListener(type, listener, options);
          return super.addEventListener(type, (event) => String(event.data).includes('"type":"broadcast:update"') || listener(event), options);
        }
      };
    });
  }

  // What the server sends every controller when the link's picture changes.
  async push(page, change) {
    Object.assign(this.status, change);
    await page.evaluate((payload) => window.tarvController.conn.receive(JSON.stringify({ type: 'broadcast:update', payload })), this.status);
  }
}

describe('the controller beside OBS', () => {
  let fake;
  let page;

  before(async () => {
    fake = new Fake();
    // A desk that does not use OBS asks nothing of the link.
    await server.request('PATCH', '/api/config/app', { body: { obs: { enabled: true } }, contentType: 'application/merge-patch+json' });
    page = await open(server.url('/controller/'), { prepare: (context) => fake.route(context) });
    await page.locator('#connection[data-status="open"]').waitFor();
  });

  test('Settings: the link in words, the password only as set or not, the connection saved in the app config', async () => {
    await page.locator('.tab[data-tab="settings"]').click();
    const card = page.locator('#obs-settings');
    await card.locator('#obs-password-state', { hasText: /^set$/ }).waitFor();
    await card.locator('.obs-link-words', { hasText: 'connected to OBS 29.0.2' }).waitFor();

    for (const [link, words] of [
      [{ state: 'wrong-password', words: 'wrong password' }, 'wrong password'],
      [{ state: 'unreachable', words: '…' }, 'OBS is not running or its WebSocket server is off'],
      [{ state: 'reconnecting', words: '…' }, 'reconnecting…'],
      [{ state: 'error', words: 'OBS did not answer GetSceneList in 5 s' }, 'OBS error: OBS did not answer GetSceneList in 5 s'],
      [{ state: 'connected', words: '…', obsVersion: '29.0.2' }, 'connected to OBS 29.0.2'],
    ]) {
      await fake.push(page, { link });
      assert.equal(await card.locator('.obs-link-words').textContent(), words, link.state);
      assert.equal(await card.locator('#obs-link').getAttribute('data-state'), link.state);
    }

    // The password goes out once, as the body, and is nowhere on the page.
    await card.locator('#obs-password').fill(PASSWORD);
    await card.locator('#obs-password-save').click();
    await page.locator('.alert.notice', { hasText: 'The OBS password is set' }).waitFor();
    const put = fake.asked.filter((asked) => asked.method === 'PUT');
    assert.deepEqual(put, [{ method: 'PUT', path: '/api/broadcast/password', body: PASSWORD }]);
    assert.equal(await card.locator('#obs-password').inputValue(), '');
    assert.equal(await card.locator('#obs-password-state').textContent(), 'set');
    await card.evaluate((element) => element.scrollIntoView({ block: 'end' }));
    await screenshot(page, 'obs-settings.png');
    const html = await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify(window.tarvController.panels.broadcast.status));
    assert.ok(!html.includes('wörd'), 'the password shows nowhere');

    await card.locator('#obs-password-clear').click();
    await card.locator('#obs-password-state', { hasText: 'not set' }).waitFor();
    assert.equal(fake.asked.at(-1).method, 'DELETE');

    // On, host and port are members of the app config.
    assert.equal(await card.locator('#set-obs-enabled').isChecked(), true);
    await card.locator('#set-obs-enabled').uncheck();
    await server.expectSaved('json/app-config.json', (app) => app.obs?.enabled, false);
    await card.locator('#set-obs-enabled').check();
    await server.expectSaved('json/app-config.json', (app) => app.obs?.enabled, true);
    await card.locator('#set-obs-host').fill(' 192.168.1.20 ');
    await card.locator('#set-obs-host').press('Tab');
    await card.locator('#set-obs-port').fill('4456');
    await card.locator('#set-obs-port').press('Tab');
    await server.expectSaved('json/app-config.json', (app) => [app.obs?.host, app.obs?.port], ['192.168.1.20', 4456]);

    // Sources to count as the overlay, by name (names may hold blanks).
    await card.locator('#set-obs-inputs').fill('Overlay Copy, Scoreboard (old) ,');
    await card.locator('#set-obs-inputs').press('Tab');
    await server.expectSaved('json/app-config.json', (app) => app.obs?.overlayInputs, ['Overlay Copy', 'Scoreboard (old)']);

    // Each show scene may name an OBS scene; "none" takes the name away.
    await card.locator('#obs-scene-for-game').selectOption('Game');
    await server.expectSaved('json/app-config.json', (app) => app.obs?.scenes, { game: 'Game' });
    await card.locator('#obs-scene-for-game').selectOption('');
    await server.expectSaved('json/app-config.json', (app) => app.obs?.scenes, {});
  });

  test('Main: the live line, OBS scenes as buttons, the outputs running, Save replay', async () => {
    await page.locator('.tab[data-tab="main"]').click();
    const card = page.locator('#panel-main .obs-card');
    await card.waitFor();
    assert.equal(await card.locator('.obs-live-show').textContent(), 'Game');
    assert.equal(await card.locator('.obs-live-obs').textContent(), 'Game');
    const buttons = card.locator('.obs-scene-btn');
    assert.deepEqual(await buttons.allTextContents(), ['Starting', 'Game', 'Casters', 'Break']);
    assert.equal(await card.locator('.obs-scene-btn[aria-pressed="true"]').textContent(), 'Game');

    await card.locator('.obs-scene-btn', { hasText: 'Casters' }).click();
    await until(() => fake.asked.some((asked) => asked.path === '/api/broadcast/scene?name=Casters'), 'the scene request');
    await fake.push(page, { programScene: 'Casters' });
    assert.equal(await card.locator('.obs-scene-btn[aria-pressed="true"]').textContent(), 'Casters');
    assert.equal(await card.locator('.obs-live-obs').textContent(), 'Casters');

    // Running time from `since` on the server's clock; recording is off.
    // (drawn on the next frame)
    const time = (output, text) => card.locator(`[data-output="${output}"] .obs-output-time`, { hasText: text }).waitFor();
    await time('streaming', /^0:01:0[5-9]$/);
    await time('recording', /^off$/);
    await fake.push(page, { recording: { active: true, paused: false, since: Date.now() - 3_723_000 } });
    await time('recording', /^1:02:0[3-9]$/);
    await fake.push(page, { recording: { active: true, paused: true, since: Date.now() - 3_723_000 } });
    await time('recording', /^1:02:0[3-9] · paused$/);
    assert.equal(await card.locator('[data-output="recording"]').getAttribute('data-active'), 'true');

    await card.locator('.obs-replay-btn').click();
    await card.locator('.obs-replay-file', { hasText: 'Replay: /home/desk/Videos/Replay 2027-01-02 03-10-00.mkv' }).waitFor();
    await screenshot(page, 'obs-main.png');
    // The replay buffer stopped: the button cannot be pressed.
    await fake.push(page, { replayBuffer: { active: false } });
    assert.equal(await card.locator('.obs-replay-btn').isDisabled(), true);
  });

  test('Devices: the link and each overlay source on air or off air; the warning while the game is live and none is', async () => {
    // An overlay in a browser source, which reports to the real server.
    const { page: overlay } = await openOverlay('/overlay/?name=Stream', BROWSER_SOURCE);
    await page.locator('.tab[data-tab="devices"]').click();
    const row = page.locator('.device-obs');
    await row.waitFor();
    assert.equal(await row.locator('.device-name').textContent(), 'connected to OBS 29.0.2');
    const sources = row.locator('.device-source');
    assert.deepEqual(await sources.locator('.device-air').allTextContents(), ['on air', 'off air']);
    assert.match(await sources.first().textContent(), /Overlay.*visible · in Game/);

    // Before its first report the card says neither; then what it said.
    const card = page.locator('.device[data-kind="overlay"]', { hasText: 'Stream' });
    await card.waitFor();
    assert.equal(await card.locator('.device-air').isVisible(), false);
    await fire(overlay, 'active', false);
    await card.locator('.device-air', { hasText: /^off air$/ }).waitFor();

    // No source on air while the game is live: the warning, and it goes with
    // the scene or the source.
    const warning = page.locator('.alert.no-on-air');
    assert.equal(await warning.count(), 0);
    await fake.push(page, { tally: fake.status.tally.map((entry) => ({ ...entry, onAir: false })) });
    await warning.waitFor();
    assert.match(await warning.textContent(), /not on air/);
    await screenshot(page, 'obs-devices.png');
    await server.request('PATCH', '/api/state', { body: { scene: 'break' }, contentType: 'application/merge-patch+json' });
    await warning.waitFor({ state: 'detached' });
    await server.request('PATCH', '/api/state', { body: { scene: 'game' }, contentType: 'application/merge-patch+json' });
    await warning.waitFor();
    await fire(overlay, 'active', true);
    await card.locator('.device-air', { hasText: /^on air$/ }).waitFor();
    await warning.waitFor({ state: 'detached' });
    // Not connected: the page does not know what is on program.
    await fake.push(page, { link: { state: 'reconnecting', words: 'reconnecting' } });
    assert.equal(await row.locator('.device-name').textContent(), 'reconnecting…');
    await overlay.close();
  });

  test('Chapters: the list ready to paste, read again when the state\'s chapters change, copied', async () => {
    await page.locator('.tab[data-tab="flow"]').click();
    const text = page.locator('#chapters-text');
    // None kept yet: nothing asked, nothing to copy.
    assert.equal(await text.inputValue(), '');
    assert.equal(await page.locator('#chapters-hint').textContent(), 'Kept here once a stream or a recording starts.');
    assert.equal(await page.locator('#chapters-copy').isDisabled(), true);
    const chapters = { startedAt: Date.now(), by: 'stream', items: [{ at: 0, title: 'Starting soon' }, { at: 65_000, title: 'Winners Semi-Final: Aki vs Ben' }] };
    await server.request('PATCH', '/api/state', { body: { chapters }, contentType: 'application/merge-patch+json' });
    await page.waitForFunction(() => document.getElementById('chapters-text').value === '00:00 Starting soon\n01:05 Winners Semi-Final: Aki vs Ben');
    assert.match(await page.locator('#chapters-hint').textContent(), /from the stream's start$/);
    chapters.items.push({ at: 1_200_000, title: 'Break' });
    await server.request('PATCH', '/api/state', { body: { chapters }, contentType: 'application/merge-patch+json' });
    await page.waitForFunction(() => document.getElementById('chapters-text').value.endsWith('20:00 Break'));
    await page.locator('#chapters-copy').click();
    await page.locator('.alert.notice', { hasText: 'Chapters copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '00:00 Starting soon\n01:05 Winners Semi-Final: Aki vs Ben\n20:00 Break\n');
  });

  test('the docked view: the OBS line and Save replay, no scene buttons', async () => {
    fake.status.link = { state: 'connected', words: 'connected to OBS 29.0.2', obsVersion: '29.0.2' };
    const dock = await open(server.url('/controller/?view=dock'), { width: 360, height: 900, prepare: (context) => fake.route(context) });
    const card = dock.locator('#panel-dock .obs-card');
    await card.waitFor();
    assert.equal(await card.locator('.obs-live-obs').textContent(), 'Casters');
    assert.equal(await card.locator('.obs-scene-buttons').isVisible(), false);
    assert.equal(await card.locator('.obs-replay-btn').isVisible(), true);
    await screenshot(dock, 'obs-dock.png');
    await dock.close();
  });
});

describe('the controller with real OBS', { skip: !ISOLATED && 'OBS runs only in a loopback-only namespace: run.mjs as root' }, () => {
  let obs;
  let page;

  before(async () => {
    obs = await Obs.start({ password: PASSWORD });
    await server.request('PATCH', '/api/config/app', { body: { obs: { enabled: true, host: '127.0.0.1', port: obs.port, scenes: {} } }, contentType: 'application/merge-patch+json' });
    await server.request('DELETE', '/api/broadcast/password');
    page = await open(server.url('/controller/'));
    await page.locator('#connection[data-status="open"]').waitFor();
  });

  after(async () => {
    await page?.close();
    await server?.request('PATCH', '/api/config/app', { body: { obs: { enabled: false } }, contentType: 'application/merge-patch+json' });
    await obs?.dispose();
  });

  test('the password set in the card connects; the words, OBS\'s scenes and a switch from the controller follow OBS', async () => {
    await page.locator('.tab[data-tab="settings"]').click();
    const card = page.locator('#obs-settings');
    await card.locator('#obs-password-state', { hasText: /^not set$/ }).waitFor();
    await card.locator('.obs-link-words', { hasText: 'wrong password' }).waitFor();

    await card.locator('#obs-password').fill(PASSWORD);
    await card.locator('#obs-password-save').click();
    await card.locator('#obs-password-state', { hasText: /^set$/ }).waitFor();
    await card.locator('.obs-link-words', { hasText: /^connected to OBS \d+\.\d+/ }).waitFor({ timeout: 15000 });
    const answer = await server.request('GET', '/api/broadcast');
    assert.ok(!answer.includes('wörd'), 'the password is in no answer');
    await card.evaluate((element) => element.scrollIntoView({ block: 'end' }));
    await screenshot(page, 'obs-settings-real.png');

    // The mapping offers OBS's scenes, in OBS's order.
    const offered = await card.locator('#obs-scene-for-game option').allTextContents();
    assert.deepEqual(offered.slice(1), SCENES);

    await page.locator('.tab[data-tab="main"]').click();
    const main = page.locator('#panel-main .obs-card');
    assert.deepEqual(await main.locator('.obs-scene-btn').allTextContents(), SCENES);
    const program = JSON.parse(answer).programScene;
    assert.equal(await main.locator('.obs-scene-btn[aria-pressed="true"]').textContent(), program);
    const other = SCENES.find((name) => name !== program && name !== 'Overlay Layer');
    await main.locator('.obs-scene-btn', { hasText: other }).click();
    await main.locator('.obs-scene-btn[aria-pressed="true"]', { hasText: other }).waitFor();
    assert.equal(await main.locator('.obs-live-obs').textContent(), other);
    assert.equal(JSON.parse(await server.request('GET', '/api/broadcast')).programScene, other);

  });
});
