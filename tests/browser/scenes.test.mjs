// The overlay's scenes against the real server: each scene drawn from the
// state; a change of scene under a stinger made at its cover point, watched
// frame by frame; a cross-fade without one; a page that joins or reconnects
// cutting to the scene with no stinger; a page pinned to one scene; timers,
// the sponsors' turns and a lower third's end drawn on the server's clock,
// alike on two pages, through a reload and a page that stood still; and
// values of the wrong shape drawn as nothing wrong and named in the debug
// panel. The tests share one server and run in order.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { timerShown, readTimers } from '../../public/shared/flow-members.js';
import { Browser, overlayScreenshot, png, Relay, Server } from './harness.mjs';

const MISSING_IMAGE = /status of 404 .*\/imgs\//;
// The relay's links given up while frozen.
const LINK_DROPPED = /WebSocket connection to .* failed/;

const ROW = {
  pName1: 'Aki',
  pName2: 'Ben',
  pScore1: 3,
  pScore2: 1,
  pTeam1: 'Blue Lions',
  pTeamImage1: 'blue.png',
  pMemberImage1: 'aki.png',
  pStandingImage1: 'aki.png',
  pTeam2: 'Red Foxes',
  pTeamImage2: 'red.png',
  pMemberImage2: 'ben.png',
  pStandingImage2: 'ben.png',
  round: 'Grand Final',
  phase: 'Top 8',
  format: { type: 'bestOf', games: 5 },
};
const player = (name, team, teamImage) => ({ name, team, teamImage, memberImage: '', standingImage: '', handle: '', pronouns: '' });
const UP_NEXT = [
  { p1: player('Chie', 'Green Owls', 'green.png'), p2: player('Dan', 'Gold Bears', 'gold.png'), round: 'Losers Final', format: { type: 'bestOf', games: 5 } },
  { p1: player('Emi', 'Blue Lions', 'blue.png'), p2: player('Finn', 'Red Foxes', 'red.png'), round: 'Winners Semi-Final' },
  { p1: player('Gus', '', ''), p2: player('Hana', 'Green Owls', 'green.png'), round: 'Exhibition' },
];
// 4:13 left of five minutes, stopped: the same text whenever it is looked at.
const PAUSED = { label: 'First match in', mode: 'countdown', durationMs: 300000, untilEpochMs: null, startedAtEpochMs: null, elapsedMs: 47000, running: false, endText: '' };
const STATE = {
  configTab: { stingerImage: { mode: 'folder', folder: 'wipe', file: '', fps: 60, coverMs: 500 } },
  stingerRequestId: 0,
  winAnimeRequestId: 0,
  scene: 'game',
  tarv: [ROW],
  logo: { image: 'event.png', visible: true },
  event: { name: 'Spring Clash 2027' },
  casters: [
    { name: 'Mika', handle: '@mika_cast', pronouns: 'she/her', image: 'mika.png' },
    { name: 'Jun', handle: '@jun', pronouns: 'he/him', image: 'jun.png' },
  ],
  castersVisible: false,
  timers: { main: PAUSED },
  upNext: UP_NEXT,
  sponsors: { images: ['north.png'], seconds: 10, visible: true, inGame: false },
  lowerThirds: { items: [], onAir: null },
};

// Stand-ins for the operator's art.
const disc = (size, [r, g, b]) =>
  png(size, size, (x, y) => {
    const d = Math.hypot(x - size / 2 + 0.5, y - size / 2 + 0.5) / (size / 2);
    return d > 1 ? [0, 0, 0, 0] : [r * (1.2 - d / 2), g * (1.2 - d / 2), b * (1.2 - d / 2), 255];
  });
const portrait = (size, [r, g, b]) =>
  png(size, size, (x, y) => {
    const head = Math.hypot(x - size / 2, y - size * 0.4) < size * 0.2;
    const body = y > size * 0.62 && Math.hypot(x - size / 2, y - size * 1.05) < size * 0.42;
    return head || body ? [r + 40, g + 40, b + 40, 255] : [r - (y * 30) / size, g - (y * 30) / size, b, 255];
  });
const figure = (w, h, [r, g, b]) =>
  png(w, h, (x, y) => {
    const head = Math.hypot(x - w / 2, y - h * 0.14) < w * 0.16;
    const body = y > h * 0.28 && Math.abs(x - w / 2) < w * (0.18 + (y / h - 0.28) * 0.35);
    return head || body ? [r, g + (y * 80) / h, b, 255] : [0, 0, 0, 0];
  });
// A sponsor's wordmark: a mark and three bars of "lettering".
const wordmark = ([r, g, b], shape) =>
  png(360, 110, (x, y) => {
    const cx = 60;
    const cy = 55;
    const mark = shape === 'disc' ? Math.hypot(x - cx, y - cy) < 38 : shape === 'square' ? Math.abs(x - cx) < 32 && Math.abs(y - cy) < 32 : Math.abs(x - cx) + Math.abs(y - cy) < 42;
    const bar = (x > 120 && x < 330 && y > 28 && y < 50) || (x > 120 && x < 270 && y > 60 && y < 72) || (x > 120 && x < 300 && y > 78 && y < 86);
    return mark || bar ? [r, g, b, 255] : [0, 0, 0, 0];
  });
const emblem = png(480, 200, (x, y) => {
  const d = Math.abs(x - 240) / 2.2 + Math.abs(y - 100);
  if (d < 70) return [20, 26, 40, 255];
  if (d < 96) return [245, 196, 81, 255];
  return [0, 0, 0, 0];
});
const FILES = {
  'imgs/team/red.png': disc(64, [220, 60, 70]),
  'imgs/team/blue.png': disc(64, [60, 110, 230]),
  'imgs/team/green.png': disc(64, [60, 180, 110]),
  'imgs/team/gold.png': disc(64, [230, 180, 60]),
  'imgs/member/aki.png': portrait(200, [60, 90, 170]),
  'imgs/member/ben.png': portrait(200, [170, 70, 80]),
  'imgs/member/mika.png': portrait(200, [70, 140, 110]),
  'imgs/member/jun.png': portrait(200, [150, 110, 60]),
  'imgs/standing/aki.png': figure(360, 660, [70, 110, 210]),
  'imgs/standing/ben.png': figure(360, 660, [200, 70, 90]),
  'imgs/logo/event.png': emblem,
  'imgs/logo/north.png': wordmark([28, 52, 110], 'disc'),
  'imgs/logo/east.png': wordmark([190, 40, 60], 'diamond'),
  'imgs/logo/west.png': wordmark([30, 120, 80], 'square'),
};
const FRAMES = 60; // of the stinger "wipe", at 60 a second, covering at 500 ms
const COVER_FRAME = 30;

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

// A change of scene with the stinger, in one change as the scene action
// makes it: the scene and the next stinger request.
async function sceneWithStinger(scene) {
  const { stingerRequestId } = JSON.parse(await server.request('GET', '/api/state')).data;
  return mergeState({ scene, stingerRequestId: stingerRequestId + 1 });
}

async function openOverlay(query = '', options = {}) {
  const page = await browser.open(options.url ?? server.url(`/overlay/${query}`), { width: 1920, height: 1080, allow: [MISSING_IMAGE, ...(options.allow ?? [])], init: options.init });
  pages.push(page);
  await page.locator('#scoreboard[data-ready="true"]').waitFor({ state: 'attached' });
  return page;
}

// The scenes on the stage: "game", or "game+break" while they cross-fade.
function shownScenes(page) {
  return page.evaluate(() => [...document.querySelectorAll('.scene')].filter((s) => !s.hidden).map((s) => s.dataset.scene).join('+'));
}

async function expectScene(page, scene, what = scene) {
  await page.waitForFunction((s) => document.getElementById('stage').dataset.scene === s, scene, { timeout: 10000 });
  const end = Date.now() + 5000;
  while ((await shownScenes(page)) !== scene && Date.now() < end) await sleep(50);
  assert.equal(await shownScenes(page), scene, what);
}

// The server's clock as the page has it, once the page has heard from it.
async function serverNow(page) {
  await page.waitForFunction(() => Number.isFinite(window.tarvOverlay.conn.clock.precision));
  return page.evaluate(() => window.tarvOverlay.conn.serverNow());
}

// What a scene draws: each text shown, as [its class, its text] in the
// order of the page, and each image shown, as "category/file".
function drawnScene(page, scene) {
  return page.evaluate((name) => {
    const root = document.getElementById(`scene-${name}`);
    const shown = (element) => {
      if (element.getClientRects().length === 0) return false;
      for (let e = element; e !== root; e = e.parentElement) if (getComputedStyle(e).opacity === '0') return false;
      return true;
    };
    const texts = [...root.querySelectorAll('span, div')]
      .filter((e) => e.children.length === 0 && e.textContent.trim() !== '' && shown(e))
      .map((e) => [e.classList[0], e.textContent]);
    const images = [...root.querySelectorAll('img')]
      .filter((image) => image.complete && image.naturalWidth > 0 && shown(image))
      .map((image) => decodeURIComponent(new URL(image.src).pathname).replace(/^\/imgs\//, ''));
    return { texts, images };
  }, scene);
}

async function expectDrawn(page, scene, expected, what) {
  const end = Date.now() + 5000;
  let got = await drawnScene(page, scene);
  while (JSON.stringify(got) !== JSON.stringify(expected) && Date.now() < end) {
    await sleep(50);
    got = await drawnScene(page, scene);
  }
  assert.deepEqual(got, expected, what);
}

function ignoredShown(page) {
  return page.evaluate(() => (document.getElementById('debug-ignored-row').hidden ? '' : document.getElementById('debug-ignored').textContent));
}

// Records on every animation frame of `page`, for `ms`, what `pick()`
// (evaluated in the page) gives beside the page's server clock:
// [serverNow, value]. The recorder runs after the overlay's own frame
// callback in each frame: its reading of the clock comes a moment after the
// one that the overlay drew with.
async function record(page, pick, ms) {
  return page.evaluate(
    ([source, ms]) =>
      new Promise((resolve) => {
        // eslint-disable-next-line no-new-func
        const value = new Function(`return (${source})();`);
        const samples = [];
        const start = performance.now();
        const frame = (now) => {
          samples.push([window.tarvOverlay.conn.serverNow(), value()]);
          if (now - start < ms) requestAnimationFrame(frame);
          else resolve(samples);
        };
        requestAnimationFrame(frame);
      }),
    [pick.toString(), ms],
  );
}

// How far behind its clock reading a frame's picture may be: the time from
// the overlay's frame callback to the recorder's, in the same frame.
const SLACK_MS = 50;

// Whether `value` is what `expected(t)` gives at the moment `t` of a sample
// or up to SLACK_MS before it.
function dueAt(expected, t, value) {
  return expected(t) === value || expected(t - SLACK_MS) === value;
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  for (const [name, bytes] of Object.entries(FILES)) server.writeData(name, bytes);
  for (let i = 0; i < FRAMES; i += 1) {
    // A band sweeping across: the frame is covered from frame 30 on.
    server.writeData(`imgs/stinger/wipe/${String(i).padStart(3, '0')}.png`, png(96, 54, (x) => (x < (i * 96) / 30 && x > ((i - 30) * 96) / 30 ? [245, 196, 81, 255] : [0, 0, 0, 0])));
  }
  await server.request('PUT', '/api/config/app', { body: { ...JSON.parse(await server.request('GET', '/api/config/app')).data, locale: { overlay: 'en' } } });
  await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: false } });
  await putState(STATE);
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

describe('each scene', () => {
  let overlay;

  before(async () => {
    await putState(STATE);
    overlay = await openOverlay();
  });

  after(() => overlay.context().close());

  const TEAM_LOGOS = ['team/green.png', 'team/gold.png', 'team/blue.png', 'team/red.png', 'team/green.png'];
  const cases = [
    [
      'starting',
      {
        texts: [
          ['title-event', 'Spring Clash 2027'],
          ['title-headline', 'Starting soon'],
          ['timer-label', 'First match in'],
          ['timer-text', '04:13'],
          ['sponsor-label', 'Sponsors'],
        ],
        images: ['logo/event.png', 'logo/north.png'],
      },
    ],
    [
      'casters',
      {
        texts: [
          ['scene-heading-text', 'Commentary'],
          ['caster-card-initial', 'M'],
          ['caster-card-name', 'Mika'],
          ['caster-card-handle', '@mika_cast'],
          ['caster-card-pronouns', 'she/her'],
          ['caster-card-initial', 'J'],
          ['caster-card-name', 'Jun'],
          ['caster-card-handle', '@jun'],
          ['caster-card-pronouns', 'he/him'],
          ['next-label', 'Up next'],
          ['next-round', 'Losers Final · Best of 5'],
          ['next-name', 'Chie'],
          ['next-team', 'Green Owls'],
          ['next-vs', 'VS'],
          ['next-name', 'Dan'],
          ['next-team', 'Gold Bears'],
        ],
        images: ['member/mika.png', 'member/jun.png', 'team/green.png', 'team/gold.png'],
      },
    ],
    [
      'break',
      {
        texts: [
          ['break-headline', 'Be right back'],
          ['timer-label', 'Back in'],
          ['timer-text', '04:13'],
          ['next-label', 'Up next'],
          ['next-round', 'Losers Final · Best of 5'],
          ['next-name', 'Chie'],
          ['next-team', 'Green Owls'],
          ['next-vs', 'VS'],
          ['next-name', 'Dan'],
          ['next-team', 'Gold Bears'],
          ['next-round', 'Winners Semi-Final'],
          ['next-name', 'Emi'],
          ['next-team', 'Blue Lions'],
          ['next-vs', 'VS'],
          ['next-name', 'Finn'],
          ['next-team', 'Red Foxes'],
          ['next-round', 'Exhibition'],
          ['next-name', 'Gus'],
          ['next-vs', 'VS'],
          ['next-name', 'Hana'],
          ['next-team', 'Green Owls'],
          ['sponsor-label', 'Sponsors'],
        ],
        images: ['logo/event.png', ...TEAM_LOGOS, 'logo/north.png'],
      },
    ],
    [
      'victory',
      {
        texts: [
          ['victory-headline', 'WINNER'],
          ['victory-name', 'Aki'],
          ['victory-team-name', 'Blue Lions'],
          ['victory-score', '3 – 1'],
          ['victory-against', 'vs Ben'],
          ['victory-round', 'Grand Final · Top 8 · Best of 5'],
        ],
        images: ['standing/aki.png', 'member/aki.png', 'team/blue.png'],
      },
    ],
    [
      'ending',
      {
        texts: [
          ['title-event', 'Spring Clash 2027'],
          ['title-headline', 'Thanks for watching'],
          ['timer-label', 'Stream ends in'],
          ['timer-text', '04:13'],
          ['sponsor-label', 'Sponsors'],
        ],
        images: ['logo/event.png', 'logo/north.png'],
      },
    ],
  ];

  // Each scene's timer under the label an operator would give it there.
  const LABELS = { starting: 'First match in', break: 'Back in', ending: 'Stream ends in' };

  test('every scene draws its parts from the state, one scene at a time', async () => {
    for (const [scene, expected] of cases) {
      await mergeState({ scene, timers: { main: { label: LABELS[scene] ?? PAUSED.label } } });
      await expectScene(overlay, scene);
      await expectDrawn(overlay, scene, expected, scene);
      await overlayScreenshot(overlay, `overlay-scene-${scene}.jpg`);
    }
    // The game: the scoreboard, and the sponsors in its corner when asked.
    await mergeState({ scene: 'game', sponsors: { inGame: true } });
    await expectScene(overlay, 'game');
    assert.equal(await overlay.locator('#ov-name1').textContent(), 'Aki');
    await overlay.locator('#sponsor-corner img[data-on="true"]').waitFor();
    await mergeState({ sponsors: { inGame: false } });
    await overlay.locator('#sponsor-corner').waitFor({ state: 'hidden' });
  });

  test('the winner is the side with the set\'s wins, or the higher score; level scores name both', async () => {
    await mergeState({ scene: 'victory' });
    await expectScene(overlay, 'victory');
    const rows = [
      ['player 2 has the wins', { pScore1: 1, pScore2: 3 }, [['victory-headline', 'WINNER'], ['victory-name', 'Ben'], ['victory-team-name', 'Red Foxes'], ['victory-score', '3 – 1'], ['victory-against', 'vs Aki'], ['victory-round', 'Best of 5']]],
      ['no format: the higher score', { pScore1: 0, pScore2: 2, format: null }, [['victory-headline', 'WINNER'], ['victory-name', 'Ben'], ['victory-team-name', 'Red Foxes'], ['victory-score', '2 – 0'], ['victory-against', 'vs Aki']]],
      ['level', { pScore1: 2, pScore2: 2, format: null }, [['victory-name', 'Aki – Ben'], ['victory-score', '2 – 2']]],
    ];
    for (const [name, row, texts] of rows) {
      await putState({ ...STATE, scene: 'victory', tarv: [{ ...ROW, round: '', phase: '', ...row }] });
      const end = Date.now() + 5000;
      let got = await drawnScene(overlay, 'victory');
      while (JSON.stringify(got.texts) !== JSON.stringify(texts) && Date.now() < end) {
        await sleep(50);
        got = await drawnScene(overlay, 'victory');
      }
      assert.deepEqual(got.texts, texts, name);
    }
    await putState(STATE);
  });
});

describe('changing scenes', () => {
  let overlay;

  before(async () => {
    await putState(STATE);
    overlay = await openOverlay();
    await overlay.waitForFunction(() => window.tarvOverlay.stinger.images.size === 60);
  });

  after(() => overlay.context().close());

  // Per stinger frame drawn, and per change of the scenes shown: the frame
  // on the canvas (null while no stinger plays) and the scenes shown.
  async function watchSwitch(page) {
    await page.evaluate(() => {
      const canvas = document.getElementById('stinger-frames');
      const layer = document.getElementById('stinger');
      delete canvas.dataset.frame;
      const shown = () => [...document.querySelectorAll('.scene')].filter((s) => !s.hidden).map((s) => s.dataset.scene).join('+');
      const now = () => [layer.dataset.playing === 'true' && canvas.dataset.frame !== undefined ? Number(canvas.dataset.frame) : null, shown()];
      window.switchRecord = { changes: [now()], frames: [] };
      window.switchWatch?.disconnect();
      window.switchWatch = new MutationObserver(() => window.switchRecord.changes.push(now()));
      window.switchWatch.observe(canvas, { attributes: true, attributeFilter: ['data-frame'] });
      window.switchWatch.observe(layer, { attributes: true, attributeFilter: ['data-playing'] });
      for (const scene of document.querySelectorAll('.scene')) window.switchWatch.observe(scene, { attributes: true, attributeFilter: ['hidden'] });
      const frame = () => {
        window.switchRecord.frames.push(now());
        if (window.switchWatch) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
  }

  async function stopWatch(page) {
    return page.evaluate(() => {
      window.switchWatch.disconnect();
      window.switchWatch = null;
      return window.switchRecord;
    });
  }

  async function played(page) {
    await page.locator('#stinger[data-playing="true"]').waitFor({ state: 'attached', timeout: 10000 });
    await page.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 10000 });
  }

  test('under the stinger, the layout changes at its cover point: every frame before it shows the old scene, every one from it the new', async () => {
    for (const [from, to] of [
      ['game', 'break'],
      ['break', 'victory'],
    ]) {
      await mergeState({ scene: from });
      await expectScene(overlay, from);
      await watchSwitch(overlay);
      await sceneWithStinger(to);
      await played(overlay);
      const { changes, frames } = await stopWatch(overlay);
      for (const [what, records] of [
        ['per change', changes],
        ['per animation frame', frames],
      ]) {
        const label = `${from} to ${to}, ${what}`;
        const drawn = records.filter(([frame]) => frame !== null);
        assert.ok(drawn.some(([frame]) => frame < COVER_FRAME) && drawn.some(([frame]) => frame >= COVER_FRAME), `${label}: frames on both sides of the cover`);
        for (const [frame, shown] of drawn) assert.equal(shown, frame < COVER_FRAME ? from : to, `${label}: at stinger frame ${frame}`);
        // Before the stinger the old scene alone, after it the new alone.
        const first = records.findIndex(([frame]) => frame !== null);
        const last = records.length - 1 - [...records].reverse().findIndex(([frame]) => frame !== null);
        assert.ok(records.slice(0, first).every(([, shown]) => shown === from), `${label}: before the stinger`);
        assert.ok(records.slice(last + 1).every(([, shown]) => shown === to), `${label}: after the stinger`);
      }
      await expectScene(overlay, to);
    }
  });

  test('without the stinger the scenes cross-fade; with animations off they cut', async () => {
    await mergeState({ scene: 'game' });
    await expectScene(overlay, 'game');
    await watchSwitch(overlay);
    await mergeState({ scene: 'starting' });
    await expectScene(overlay, 'starting');
    const faded = await stopWatch(overlay);
    assert.ok(faded.frames.some(([, shown]) => shown === 'game+starting'), 'both on the stage while they cross-fade');
    assert.ok(faded.frames.every(([frame]) => frame === null), 'no stinger');

    await server.request('PATCH', '/api/config/overlay', { body: { animationEnabled: false }, contentType: 'application/merge-patch+json' });
    await overlay.waitForFunction(() => window.tarvOverlay.animate === false);
    await watchSwitch(overlay);
    await mergeState({ scene: 'casters' });
    await expectScene(overlay, 'casters');
    const cut = await stopWatch(overlay);
    assert.deepEqual([...new Set(cut.changes.map(([, shown]) => shown))], ['starting', 'casters'], 'a cut');
    await server.request('PATCH', '/api/config/overlay', { body: { animationEnabled: true }, contentType: 'application/merge-patch+json' });
  });

  test('a page that joins, or reconnects, shows the scene at once, with no stinger', async () => {
    // Every scene the page shows and every stinger it plays, from its start.
    const init = `window.addEventListener('DOMContentLoaded', () => {
      window.seen = { scenes: [], stinger: 0 };
      new MutationObserver(() => {
        const scene = document.getElementById('stage').dataset.scene;
        if (scene !== window.seen.scenes.at(-1)) window.seen.scenes.push(scene);
        if (document.getElementById('stinger').dataset.playing === 'true') window.seen.stinger += 1;
      }).observe(document.getElementById('stage'), { subtree: true, attributes: true, attributeFilter: ['data-scene', 'data-playing'] });
    });`;
    await mergeState({ scene: 'casters' });
    await expectScene(overlay, 'casters');
    const relay = await Relay.start(server.port);
    const joined = await openOverlay('', { url: relay.url('/overlay/?heartbeat=1'), init, allow: [LINK_DROPPED] });
    await expectScene(joined, 'casters');
    assert.deepEqual(await joined.evaluate(() => window.seen), { scenes: ['casters'], stinger: 0 }, 'on joining');

    // The link dies; meanwhile the scene changes under a stinger.
    relay.freeze();
    await sceneWithStinger('break');
    await played(overlay);
    await sleep(300);
    relay.thaw();
    await expectScene(joined, 'break', 'after the reconnect');
    await sleep(500);
    assert.deepEqual(await joined.evaluate(() => window.seen), { scenes: ['casters', 'break'], stinger: 0 }, 'on reconnecting');
    await joined.context().close();
    await relay.close();
  });

  test('a pinned page keeps its scene whatever the state says; a pin that is no scene is named and ignored', async () => {
    await mergeState({ scene: 'game' });
    const pinned = await openOverlay('?scene=break');
    const wrong = await openOverlay('?scene=lobby');
    await server.request('PATCH', '/api/config/overlay', { body: { debugVisible: true }, contentType: 'application/merge-patch+json' });
    await expectScene(pinned, 'break');
    await expectScene(wrong, 'game');
    await wrong.waitForFunction(() => document.getElementById('debug-ignored').textContent.includes('?scene='));
    assert.match(await ignoredShown(wrong), /\?scene="lobby"/);
    await sceneWithStinger('victory');
    await played(pinned);
    await expectScene(wrong, 'victory');
    assert.equal(await shownScenes(pinned), 'break');
    await server.request('PATCH', '/api/config/overlay', { body: { debugVisible: false }, contentType: 'application/merge-patch+json' });
    for (const page of [pinned, wrong]) await page.context().close();
  });
});

describe('on the server\'s clock', () => {
  let first;
  let second;

  before(async () => {
    await putState({ ...STATE, scene: 'starting' });
    first = await openOverlay('?name=first');
    second = await openOverlay('?name=second');
    await expectScene(first, 'starting');
    await expectScene(second, 'starting');
  });

  after(async () => {
    for (const page of [first, second]) await page.context().close();
  });

  const timerText = () => document.querySelector('#scene-starting .timer-text').textContent;

  // Checks that every sample shows what `timer` shows at its time.
  function expectTimer(samples, timer, what) {
    const [read] = readTimers({ timers: { main: timer } }).timers.values();
    const expected = (t) => timerShown(read, t).text;
    const wrong = samples.filter(([t, text]) => !dueAt(expected, t, text));
    assert.deepEqual(wrong.slice(0, 5).map(([t, text]) => `${text} at ${expected(t)}`), [], `${what}: ${wrong.length} of ${samples.length} frames`);
    assert.ok(samples.length > 20, `${what}: ${samples.length} frames`);
  }

  test('a running timer shows the same seconds on two pages at the same server time: running, paused, resumed, after a reload and after the page stood still', async () => {
    const started = (await serverNow(first)) - 1400;
    const running = { ...PAUSED, durationMs: 600000, elapsedMs: 30000, startedAtEpochMs: started, running: true };
    await mergeState({ timers: { main: running } });
    const shows = (page, text) => page.waitForFunction((t) => document.querySelector('#scene-starting .timer-text').textContent === t, text);
    await shows(first, timerShown(readTimers({ timers: { main: running } }).timers.get('main'), await serverNow(first)).text);
    const [a, b] = await Promise.all([record(first, timerText, 2500), record(second, timerText, 2500)]);
    expectTimer(a, running, 'running, first page');
    expectTimer(b, running, 'running, second page');
    assert.ok(new Set(a.map(([, text]) => text)).size >= 2, 'the seconds change');

    // Paused: it stands still, on both.
    const pauseAt = await serverNow(first);
    const paused = { ...running, running: false, startedAtEpochMs: null, elapsedMs: 30000 + pauseAt - started };
    await mergeState({ timers: { main: paused } });
    const stopped = timerShown(readTimers({ timers: { main: paused } }).timers.get('main'), 0).text;
    await shows(first, stopped);
    await shows(second, stopped);
    for (const page of [first, second]) expectTimer(await record(page, timerText, 1200), paused, 'paused');

    // Resumed, with a minute added; one page reloaded.
    const resumed = { ...paused, running: true, startedAtEpochMs: await serverNow(first), durationMs: 660000 };
    await mergeState({ timers: { main: resumed } });
    await second.reload();
    await expectScene(second, 'starting');
    await serverNow(second);
    await second.waitForFunction(() => document.querySelector('#scene-starting .timer-text').textContent !== '');
    const [c, d] = await Promise.all([record(first, timerText, 2000), record(second, timerText, 2000)]);
    expectTimer(c, resumed, 'resumed');
    expectTimer(d, resumed, 'resumed, after a reload');

    // A page that stands still for 2.5 s, as a hidden browser source does
    // (no frames, no timers), shows the right time on its first frame back:
    // nothing was counted meanwhile.
    const across = record(first, timerText, 4000);
    await sleep(500);
    await first.evaluate(() => {
      setTimeout(() => {
        const until = performance.now() + 2500;
        while (performance.now() < until);
      });
    });
    const samples = await across;
    const gap = samples.findIndex(([t], i) => i > 0 && t - samples[i - 1][0] > 2000);
    assert.ok(gap > 0, 'no frame while it stood still');
    assert.ok(samples.length - gap > 10, `${samples.length - gap} frames after it`);
    expectTimer(samples, resumed, 'across the stop, its first frame back included');
  });

  test('a countdown to a time shows its end text at the end; a countup counts', async () => {
    const now = await serverNow(first);
    const until = { ...PAUSED, mode: 'until', untilEpochMs: now + 1500, running: true, startedAtEpochMs: now, endText: 'LIVE NOW' };
    await mergeState({ timers: { main: until } });
    const samples = await record(first, timerText, 2500);
    expectTimer(samples, until, 'until');
    assert.equal(samples.at(-1)[1], 'LIVE NOW');
    assert.equal(await first.locator('#scene-starting .timer-text').getAttribute('data-ended'), 'true');
    const countup = { ...PAUSED, mode: 'countup', durationMs: 0, elapsedMs: 3_599_000, running: true, startedAtEpochMs: await serverNow(first) };
    await mergeState({ timers: { main: countup } });
    const up = await record(second, timerText, 1800);
    expectTimer(up, countup, 'countup over an hour');
    assert.equal(up.at(-1)[1], '1:00:00');
    await mergeState({ timers: { main: PAUSED } });
  });

  test('the sponsors take turns in step on two pages, on the scenes that show them and in the game\'s corner', async () => {
    const images = ['north.png', 'east.png', 'west.png'];
    await mergeState({ sponsors: { images, seconds: 2, visible: true, inGame: true } });
    const onAir = (scene) => {
      const image = document.querySelector(`#scene-${scene} .sponsor-img[data-on="true"]`);
      return image === null ? null : decodeURIComponent(new URL(image.src).pathname).split('/').pop();
    };
    const expected = (t) => images[Math.floor(t / 2000) % images.length];
    for (const scene of ['starting', 'break', 'game']) {
      await mergeState({ scene });
      await expectScene(first, scene);
      await expectScene(second, scene);
      for (const page of [first, second]) {
        await page.waitForFunction((s) => window.tarvOverlay.layouts[s].sponsors.images.every((entry) => entry.ready), scene);
      }
      const pick = `() => (${onAir.toString()})(${JSON.stringify(scene)})`;
      const [a, b] = await Promise.all([record(first, pick, 4500), record(second, pick, 4500)]);
      for (const [name, samples] of [
        ['first', a],
        ['second', b],
      ]) {
        const wrong = samples.filter(([t, image]) => !dueAt(expected, t, image));
        assert.deepEqual(wrong.slice(0, 5), [], `${scene}, ${name} page: ${wrong.length} of ${samples.length} frames`);
        assert.ok(new Set(samples.map(([, image]) => image)).size >= 2, `${scene}, ${name} page: the logos take turns`);
      }
    }
    // Hidden: none on any scene.
    await mergeState({ sponsors: { visible: false }, scene: 'break' });
    await first.locator('#scene-break .sponsor-band').waitFor({ state: 'hidden' });
    await mergeState({ sponsors: STATE.sponsors, scene: 'starting' });
  });

  test('a lower third on air goes off by itself at its end, on screen, and shows only on the game and casters scenes', async () => {
    const on = () => {
      const element = document.getElementById('lower-third');
      return element.hidden || element.dataset.item === undefined ? null : element.dataset.item;
    };
    const items = [
      { id: 'mika', line1: 'Mika', line2: '@mika_cast · commentary', image: 'mika.png', seconds: 2 },
      { id: 'jun', line1: 'Jun', line2: 'Analyst', image: '', seconds: null },
    ];
    await mergeState({ scene: 'game', lowerThirds: { items, onAir: null } });
    await expectScene(first, 'game');
    const since = await serverNow(first);
    const until = since + 2000;
    await mergeState({ lowerThirds: { onAir: { id: 'mika', since, until } } });
    await first.waitForFunction(() => document.getElementById('lower-third').dataset.item === 'mika');
    const photo = await first.locator('#lower-third .lt-photo img').evaluate((image) => image.complete && image.naturalWidth > 0);
    assert.equal(photo, true, 'its photo decoded before it shows');
    await first.waitForTimeout(200);
    await overlayScreenshot(first, 'overlay-lower-third.jpg');
    const samples = await record(first, on.toString(), until - (await serverNow(first)) + 600);
    const wrong = samples.filter(([t, item]) => !dueAt((at) => (at < until ? 'mika' : null), t, item));
    assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} of ${samples.length} frames`);
    assert.equal(samples.at(-1)[1], null);

    // One that stays: on the casters scene too, not on the break.
    await mergeState({ lowerThirds: { onAir: { id: 'jun', since: await serverNow(first), until: null } } });
    await first.waitForFunction(() => document.getElementById('lower-third').dataset.item === 'jun');
    await mergeState({ scene: 'casters' });
    await expectScene(first, 'casters');
    assert.equal(await first.evaluate(on), 'jun');
    await overlayScreenshot(first, 'overlay-scene-casters-lower-third.jpg');
    await mergeState({ scene: 'break' });
    await expectScene(first, 'break');
    await first.locator('#lower-third').waitFor({ state: 'hidden' });
    // A page that joins after an item's end never shows it.
    await mergeState({ scene: 'game', lowerThirds: { onAir: { id: 'mika', since: since - 5000, until: since - 3000 } } });
    const late = await openOverlay('?name=late');
    await expectScene(late, 'game');
    const lateSamples = await record(late, on.toString(), 500);
    assert.deepEqual([...new Set(lateSamples.map(([, item]) => item))], [null]);
    await late.context().close();
    await mergeState({ lowerThirds: { items: [], onAir: null }, scene: 'starting' });
  });

  test('the timer\'s actions show alike on two pages, through a restart of the server and a reload', async () => {
    // The pages lose their link while the server is down.
    for (const page of [first, second]) page.allow.push(LINK_DROPPED, /ERR_CONNECTION_REFUSED/);
    const act = async (action) => JSON.parse(await server.request('POST', `/api/timers/main/${action}`));
    const shownAlike = async (timer, what) => {
      const [a, b] = await Promise.all([record(first, timerText, 1500), record(second, timerText, 1500)]);
      expectTimer(a, timer, `${what}, first page`);
      expectTimer(b, timer, `${what}, second page`);
    };
    const started = await act('start?ms=600000');
    assert.equal(started.running, true);
    await shownAlike(started, 'started');
    const paused = await act('pause');
    assert.equal(paused.running, false);
    await shownAlike(paused, 'paused');
    await act('add?ms=60000');
    const resumed = await act('resume');
    assert.equal(resumed.durationMs, 660000);
    await shownAlike(resumed, 'a minute added, resumed');

    // Counted to a time of day two minutes on: the server and this test
    // share the machine's time zone.
    const at = new Date(Date.now() + 120_000);
    const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    const until = await act(`until?time=${encodeURIComponent(hhmm)}`);
    at.setSeconds(0, 0);
    assert.equal(until.untilEpochMs, at.getTime(), `until ${hhmm}`);
    await shownAlike(until, `until ${hhmm}`);

    // The server stops and starts again: the timer runs on as it was, and a
    // page that reloads agrees with one that reconnected.
    await server.restart();
    assert.deepEqual(JSON.parse(await server.request('GET', '/api/state')).data.timers.main, until);
    await second.reload();
    await expectScene(second, 'starting');
    await first.waitForFunction(() => window.tarvOverlay.conn.ready);
    await serverNow(second);
    await shownAlike(until, 'after a restart and a reload');
    await act('reset');
  });
});

describe('values of the wrong shape', () => {
  test('draw nothing wrong, each named in the debug panel, with no page error', async () => {
    await putState(STATE);
    const overlay = await openOverlay();
    await server.request('PATCH', '/api/config/overlay', { body: { debugVisible: true }, contentType: 'application/merge-patch+json' });
    const timerShownOn = (scene) => overlay.evaluate((s) => {
      const text = document.querySelector(`#scene-${s} .timer-text`);
      return text.getClientRects().length === 0 ? null : text.textContent;
    }, scene);
    const now = Date.now();
    const rows = [
      // name, the state's members, the scene drawn, the timer shown on it, what the debug panel names
      ['an unknown scene', { scene: 'lobby' }, 'game', null, /scene: "lobby", drawn as "game"/],
      ['a scene that is no text', { scene: 3 }, 'game', null, /scene: 3/],
      ['a timer mode not known', { scene: 'starting', timers: { main: { ...PAUSED, mode: 'sideways' } } }, 'starting', null, /timers\/main\/mode: "sideways"/],
      ['a negative length', { scene: 'starting', timers: { main: { ...PAUSED, durationMs: -5 } } }, 'starting', null, /timers\/main\/durationMs: -5/],
      ['a length over a day', { scene: 'break', timers: { main: { ...PAUSED, durationMs: 90_000_000 } } }, 'break', null, /timers\/main\/durationMs: 90000000/],
      ['a countdown to no time', { scene: 'starting', timers: { main: { ...PAUSED, mode: 'until', untilEpochMs: null, running: true, startedAtEpochMs: now } } }, 'starting', null, /timers\/main\/untilEpochMs/],
      ['a countdown to a time past', { scene: 'starting', timers: { main: { ...PAUSED, mode: 'until', untilEpochMs: now - 60000, running: true, startedAtEpochMs: now - 90000 } } }, 'starting', '00:00', null],
      ['timers that are no object', { scene: 'starting', timers: 'soon' }, 'starting', null, /timers: "soon"/],
      ['up next that is no list', { scene: 'break', upNext: { p1: 'A' } }, 'break', '04:13', /upNext: \{"p1":"A"\}/],
      ['a match up next of the wrong shape', { scene: 'break', upNext: [5, { p1: { name: 7 }, p2: {} }, UP_NEXT[1]] }, 'break', '04:13', /upNext\/0: 5 · upNext\/1\/p1\/name: 7/],
      ['lower thirds of the wrong shape', { scene: 'game', lowerThirds: { items: 'x', onAir: { id: 'x', since: now } } }, 'game', null, /lowerThirds\/items: "x"/],
      ['an item on air that is no item', { scene: 'game', lowerThirds: { items: [{ id: 'a', line1: 'A' }, { id: 5 }], onAir: { id: 'b', since: now } } }, 'game', null, /lowerThirds\/items\/1\/id: 5 · lowerThirds\/onAir\/id: "b" is no item/],
      ['sponsors of the wrong shape', { scene: 'starting', sponsors: { images: [3, 'north.png'], seconds: 'ten', visible: true } }, 'starting', '04:13', /sponsors\/images\/0: 3 · sponsors\/seconds: "ten"/],
    ];
    for (const [at, [name, members, scene, timer, named]] of rows.entries()) {
      await putState({ ...STATE, ...members, row: at });
      // Drawn: the state has arrived, and a frame has been drawn from it.
      await overlay.waitForFunction((n) => window.tarvOverlay.conn.documents.state.row === n, at);
      await overlay.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await expectScene(overlay, scene, name);
      if (named === null) assert.equal(await ignoredShown(overlay), '', name);
      else assert.match(await ignoredShown(overlay), named, name);
      assert.equal(await timerShownOn(scene === 'game' ? 'starting' : scene), scene === 'game' ? null : timer, `${name}: the timer`);
      assert.equal(await overlay.locator('#lower-third').isVisible(), false, `${name}: no lower third`);
    }
    // What is left of the list is drawn: the one good match, the good logo.
    await putState({ ...STATE, scene: 'break', upNext: [5, UP_NEXT[1]], sponsors: { images: [3, 'north.png'], visible: true } });
    await expectDrawn(overlay, 'break', {
      texts: [
        ['break-headline', 'Be right back'],
        ['timer-label', 'First match in'],
        ['timer-text', '04:13'],
        ['next-label', 'Up next'],
        ['next-round', 'Winners Semi-Final'],
        ['next-name', 'Emi'],
        ['next-team', 'Blue Lions'],
        ['next-vs', 'VS'],
        ['next-name', 'Finn'],
        ['next-team', 'Red Foxes'],
        ['sponsor-label', 'Sponsors'],
      ],
      images: ['logo/event.png', 'team/blue.png', 'team/red.png', 'logo/north.png'],
    });
    await server.request('PATCH', '/api/config/overlay', { body: { debugVisible: false }, contentType: 'application/merge-patch+json' });
    await overlay.context().close();
  });
});
