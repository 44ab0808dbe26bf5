// Stingers as broadcast software takes them, in headless Chromium against
// the real server: a folder's frames at the operator's frame rate, each
// chosen by the time since the start; a VP9 video with its alpha over the
// transparent stage, its sound, a browser that refuses it and a video that
// will not decode; the cover point that the overlay reports once per
// playback and the server tells the controllers; the Stinger tab that sets
// all of it, and .webm uploads. The videos are made at test time with
// ffmpeg. The tests share one server and run in order.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { t } from '../../public/shared/i18n.js';
import { stingerTiming } from '../../public/shared/stinger-images.js';
import { alphaAt, Browser, overlayScreenshot, png, screenshot, Server } from './harness.mjs';

const NO_ROSTER = /status of 404 .*\/api\/csv\/players/;
// The upload refused on purpose.
const REFUSED_ON_PURPOSE = /status of 415 .*\/api\/assets\//;

const STATE = {
  configTab: { stingerImage: { file: '', folder: '', mode: 'single' } },
  stingerRequestId: 0,
  tarv: [{ pName1: 'Aki', pName2: 'Ben', pScore1: 0, pScore2: 0 }],
  winAnimeRequestId: 0,
};
const FRAMES = 60;

const ja = (key, values) => t('ja', key, values);

let server;
let browser;
let work;
const pages = [];

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// A second of video: half-transparent red with its alpha, blue with a tone.
function makeVideos() {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-stingers-'));
  const alpha = path.join(work, 'alpha.webm');
  const sound = path.join(work, 'sound.webm');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red@0.5:s=320x180:r=30:d=1,format=yuva420p', '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuva420p', '-auto-alt-ref', '0', alpha);
  ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=320x180:r=30:d=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:v', 'libvpx-vp9', '-c:a', 'libopus', '-shortest', sound);
  // The alpha is in the file, not lost on the way.
  const tags = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream_tags=alpha_mode', '-of', 'default=nw=1', alpha], { encoding: 'utf8' });
  assert.match(tags, /alpha_mode=1/);
  const alphaBytes = fs.readFileSync(alpha);
  // A WebM header over bytes that are no video: taken, but it will not decode.
  const broken = Buffer.concat([alphaBytes.subarray(0, 40), Buffer.alloc(4000, 0x5a)]);
  return { alpha: alphaBytes, sound: fs.readFileSync(sound), broken };
}

function mergeState(patch) {
  return server.request('PATCH', '/api/state', { body: patch, contentType: 'application/merge-patch+json' });
}

function choose(stingerImage) {
  return mergeState({ configTab: { stingerImage } });
}

async function playStinger() {
  const at = Date.now();
  const id = Number(await server.request('POST', '/api/state/add?path=/stingerRequestId'));
  return { id, at };
}

async function openOverlay(query = '', on = browser) {
  const page = await on.open(server.url(`/overlay/${query}`), { width: 1920, height: 1080 });
  pages.push(page);
  await page.locator('#scoreboard[data-ready="true"]').waitFor();
  return page;
}

// Waits until the overlay's stinger has started and ended again.
async function played(page) {
  await page.locator('#stinger[data-playing="true"]').waitFor({ state: 'attached', timeout: 10000 });
  await page.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 10000 });
}

async function faultsShown(page) {
  return page.$$eval('#debug-faults li', (items) => items.map((item) => item.textContent));
}

before(async () => {
  server = await Server.start();
  browser = await Browser.launch();
  const videos = makeVideos();
  server.writeData('imgs/stinger/alpha.webm', videos.alpha);
  server.writeData('imgs/stinger/sound.webm', videos.sound);
  server.writeData('imgs/stinger/broken.webm', videos.broken);
  server.writeData('imgs/stinger/wipe.png', png(192, 108, (x) => [x, 90, 200, 255]));
  for (let i = 0; i < FRAMES; i += 1) {
    server.writeData(`imgs/stinger/sixty/${String(i).padStart(3, '0')}.png`, png(64, 36, () => [i * 4, 80, 255 - i * 4, 255]));
  }
  await server.request('PUT', '/api/state', { body: STATE });
  await server.request('PUT', '/api/config/overlay', { body: { animationEnabled: true, debugVisible: true } });
});

after(async () => {
  await browser?.close();
  await server?.dispose();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  for (const page of pages) assert.deepEqual(page.problems, [], `errors on ${page.url()}`);
});

test('the frame rate and cover point that a stinger plays with, from what the state holds', () => {
  const folder = (members) => ({ mode: 'folder', folder: 'f', file: '', ...members });
  const video = (members) => ({ mode: 'single', file: 'w.webm', folder: '', ...members });
  const image = (members) => ({ mode: 'single', file: 'w.png', folder: '', ...members });
  const rows = [
    // name, choice, what the stinger is, [fps, length, cover], faults
    ['60 frames at 60', folder({ fps: 60 }), { frames: 60 }, [60, 1000, 500], []],
    ['each rate the operator may choose', folder({ fps: 24 }), { frames: 48 }, [24, 2000, 1000], []],
    ['no rate', folder({}), { frames: 60 }, [30, 2000, 1000], []],
    ['a rate removed', folder({ fps: null }), { frames: 60 }, [30, 2000, 1000], []],
    ['a rate that is none of the five', folder({ fps: 45 }), { frames: 60 }, [30, 2000, 1000], ['fps']],
    ['a rate as text', folder({ fps: '60' }), { frames: 60 }, [30, 2000, 1000], ['fps']],
    ['a cover point', folder({ fps: 60, coverMs: 250 }), { frames: 60 }, [60, 1000, 250], []],
    ['a cover point at the start', folder({ fps: 60, coverMs: 0 }), { frames: 60 }, [60, 1000, 0], []],
    ['a cover point at the end', folder({ fps: 60, coverMs: 1000 }), { frames: 60 }, [60, 1000, 1000], []],
    ['a cover point past the end', folder({ fps: 60, coverMs: 1000.5 }), { frames: 60 }, [60, 1000, 500], ['coverMs']],
    ['a cover point below zero', folder({ fps: 60, coverMs: -1 }), { frames: 60 }, [60, 1000, 500], ['coverMs']],
    ['a cover point as text', folder({ fps: 60, coverMs: '250' }), { frames: 60 }, [60, 1000, 500], ['coverMs']],
    ['both wrong', folder({ fps: 0, coverMs: 9000 }), { frames: 60 }, [30, 2000, 1000], ['fps', 'coverMs']],
    ['a video', video({}), { durationMs: 2400 }, [null, 2400, 1200], []],
    ['a video with its cover point', video({ coverMs: 2000, fps: 99 }), { durationMs: 2400 }, [null, 2400, 2000], []],
    ['a video with one past its end', video({ coverMs: 2500 }), { durationMs: 2400 }, [null, 2400, 1200], ['coverMs']],
    ['a video that does not say its length', video({}), { durationMs: NaN }, [null, null, null], ['duration']],
    ['... with a cover point set', video({ coverMs: 300 }), { durationMs: NaN }, [null, null, 300], []],
    ['an image: the end of its slide in', image({ coverMs: 999, fps: 1 }), {}, [null, 1800, 450], []],
    ['an image without animations', image({}), { animate: false }, [null, 1800, 0], []],
  ];
  for (const [name, choice, stinger, [fps, lengthMs, coverMs], faults] of rows) {
    const timing = stingerTiming(choice, stinger);
    assert.deepEqual([timing.fps, timing.lengthMs, timing.coverMs, timing.faults.map((f) => f.fault)], [fps, lengthMs, coverMs, faults], name);
  }
});

describe('the overlay', () => {
  let overlay;

  before(async () => {
    overlay = await openOverlay();
  });

  after(() => overlay.context().close());

  test('a folder plays at its frame rate, each frame chosen by the time since the start; a bad rate plays at 30 and is named', async () => {
    for (const [fps, rate, fault] of [
      [60, 60, null],
      [undefined, 30, null],
      [45, 30, ja('debug.fault.fps', { value: '45' })],
    ]) {
      await choose({ mode: 'folder', folder: 'sixty', file: '', fps: fps ?? null, coverMs: null });
      await overlay.waitForFunction(() => window.tarvOverlay.stinger.images.size === 60);
      // Which frame is drawn at which frame time of the page's clock. At 60
      // frames a second, the page is kept busy for a quarter of a second once:
      // the frames after it are skipped, not shown late.
      await overlay.evaluate((block) => {
        const canvas = document.getElementById('stinger-frames');
        const layer = document.getElementById('stinger');
        const record = { shown: [], ended: null, blocked: !block };
        window.frameRecord = record;
        window.frameWatch?.disconnect();
        window.frameWatch = new MutationObserver((changes) => {
          const now = document.timeline.currentTime;
          for (const change of changes) {
            if (change.target === canvas) record.shown.push([Number(canvas.dataset.frame), now]);
            else if (layer.dataset.playing === 'false' && record.shown.length > 0) record.ended ??= now;
          }
          if (!record.blocked && Number(canvas.dataset.frame) >= 10) {
            record.blocked = true;
            const until = performance.now() + 250;
            while (performance.now() < until);
          }
        });
        window.frameWatch.observe(canvas, { attributes: true, attributeFilter: ['data-frame'] });
        window.frameWatch.observe(layer, { attributes: true, attributeFilter: ['data-playing'] });
      }, rate === 60);
      await playStinger();
      await played(overlay);
      await overlay.waitForFunction(() => window.frameRecord.ended !== null);
      const { shown, ended } = await overlay.evaluate(() => window.frameRecord);
      const label = `fps ${fps}`;
      const lengthMs = (FRAMES * 1000) / rate;
      const [[first, start]] = shown;
      assert.equal(first, 0, label);
      assert.equal(shown.at(-1)[0], FRAMES - 1, `${label}: the last frame is shown`);
      for (const [index, at] of shown) {
        const due = Math.min(FRAMES - 1, Math.floor(((at - start) * rate) / 1000));
        assert.ok(Math.abs(index - due) <= 1, `${label}: frame ${index} at ${(at - start).toFixed(1)} ms, due ${due}`);
      }
      assert.ok(ended - start >= lengthMs - 1, `${label}: ended after ${ended - start} ms of ${lengthMs}`);
      assert.ok(ended - start < lengthMs + 1000, `${label}: ended after ${ended - start} ms of ${lengthMs}`);
      if (rate === 60) {
        const jumps = shown.slice(1).map(([index], i) => index - shown[i][0]);
        assert.ok(Math.max(...jumps) >= 10, `frames after the busy stretch are skipped: ${jumps}`);
      }
      assert.deepEqual(await faultsShown(overlay), fault === null ? [] : [fault], label);
      assert.match(await overlay.locator('#debug-stinger').textContent(), new RegExp(`sixty · .* · ${rate} fps · ${(lengthMs / 1000).toFixed(2)} s`));
    }
  });

  test('a cover point past the end or below zero plays at half the length and is named', async () => {
    for (const coverMs of [5000, -1, 'soon']) {
      await choose({ mode: 'folder', folder: 'sixty', fps: 60, coverMs });
      await playStinger();
      await played(overlay);
      assert.deepEqual(await faultsShown(overlay), [ja('debug.fault.coverMs', { value: String(coverMs), ms: 500 })], `coverMs ${coverMs}`);
      assert.match(await overlay.locator('#debug-stinger').textContent(), /· カバー 500 ms$/);
    }
    await choose({ coverMs: null });
  });

  test('a VP9 video with alpha plays over the transparent stage with its alpha kept, ready before it shows', async () => {
    await choose({ mode: 'single', file: 'alpha.webm', muted: false });
    await overlay.waitForFunction(() => window.tarvOverlay.stinger.videos.size === 1);
    // What the video was when it came on air, and its picture while it plays.
    await overlay.evaluate(() => {
      window.videoRecord = { shownReady: null, muted: null, mutedAttribute: null, pixels: [] };
      const layer = document.getElementById('stinger');
      window.videoWatch?.disconnect();
      window.videoWatch = new MutationObserver(() => {
        const video = layer.querySelector('video');
        if (!video || video.style.opacity !== '1' || window.videoRecord.shownReady !== null) return;
        Object.assign(window.videoRecord, { shownReady: video.readyState, muted: video.muted, mutedAttribute: video.hasAttribute('muted') });
        const sample = () => {
          if (!video.isConnected) return;
          const canvas = new OffscreenCanvas(video.videoWidth, video.videoHeight);
          const context = canvas.getContext('2d');
          context.drawImage(video, 0, 0);
          window.videoRecord.pixels.push([...context.getImageData(160, 90, 1, 1).data]);
          requestAnimationFrame(sample);
        };
        sample();
      });
      window.videoWatch.observe(layer, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
    });
    await playStinger();
    await overlay.locator('#stinger video').waitFor({ timeout: 10000 });
    await overlay.waitForFunction(() => window.videoRecord.pixels.length >= 5, null, { timeout: 10000 });
    // The stage shows the video half transparent: red at half alpha.
    const [stageAlpha] = await alphaAt(overlay, [[960, 620]]);
    assert.ok(stageAlpha > 100 && stageAlpha < 160, `the stage's alpha under the video is ${stageAlpha}`);
    await overlayScreenshot(overlay, 'overlay-stinger-video.jpg');
    await played(overlay);
    const record = await overlay.evaluate(() => window.videoRecord);
    assert.equal(record.shownReady, 4, 'shown only once it can play through');
    assert.deepEqual([record.muted, record.mutedAttribute], [false, false]);
    for (const [r, g, b, a] of record.pixels.slice(1)) {
      assert.ok(r > 200 && g < 40 && b < 40 && a > 100 && a < 160, `a pixel of the video is ${[r, g, b, a]}`);
    }
    assert.equal(await overlay.locator('#stinger video').count(), 0, 'off the stage once it ended');
    assert.deepEqual(await faultsShown(overlay), []);
    assert.match(await overlay.locator('#debug-stinger').textContent(), /^alpha\.webm · 動画 · 1\.00 s · カバー 500 ms$/);

    // Muted by the operator: the attribute says so.
    await choose({ file: 'sound.webm', muted: true });
    await playStinger();
    await overlay.waitForFunction(() => document.querySelector('#stinger video')?.style.opacity === '1', null, { timeout: 10000 });
    assert.deepEqual(await overlay.evaluate(() => [document.querySelector('#stinger video').muted, document.querySelector('#stinger video').hasAttribute('muted')]), [true, true]);
    // Pressed again while it plays: the new playback takes the stage over.
    await overlay.waitForTimeout(300);
    await playStinger();
    await overlay.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 10000 });
    assert.equal(await overlay.locator('#stinger video').count(), 0);
    assert.deepEqual(await faultsShown(overlay), []);
  });

  test('a browser that refuses to play sound plays the video muted and says so', async () => {
    // A browser tab refuses sound until the page has been used; headless
    // Chromium never does, so this page refuses as a tab would.
    const page = await openOverlay('?name=strict');
    await page.addInitScript(() => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function playUnlessAudible() {
        if (!this.muted) return Promise.reject(new DOMException('play() needs the page to be used first', 'NotAllowedError'));
        return play.call(this);
      };
    });
    await page.reload();
    await page.locator('#scoreboard[data-ready="true"]').waitFor();
    await choose({ mode: 'single', file: 'sound.webm', muted: false });
    await page.waitForFunction(() => window.tarvOverlay.stinger.videos.size === 1);
    await playStinger();
    await page.waitForFunction(() => document.querySelector('#stinger video')?.style.opacity === '1', null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => document.querySelector('#stinger video').muted), true);
    await played(page);
    assert.deepEqual(await faultsShown(page), [ja('debug.fault.mutedByBrowser')]);
    await page.context().close();
  });

  test('a video that will not decode plays nothing and is named in the debug panel', async () => {
    await choose({ mode: 'single', file: 'broken.webm', muted: false });
    await overlay.evaluate(() => {
      window.brokenShown = false;
      window.brokenWatch?.disconnect();
      window.brokenWatch = new MutationObserver(() => {
        if (document.getElementById('stinger').dataset.playing === 'true' || document.querySelector('#stinger video')) window.brokenShown = true;
      });
      window.brokenWatch.observe(document.getElementById('stinger'), { subtree: true, childList: true, attributes: true });
    });
    await playStinger();
    await overlay.waitForFunction(() => document.querySelectorAll('#debug-faults li').length === 1, null, { timeout: 25000 });
    const [fault] = await faultsShown(overlay);
    assert.ok(fault.startsWith(ja('debug.fault.video', { value: '' }).replace('()', '(')), fault);
    assert.equal(await overlay.evaluate(() => window.brokenShown), false, 'nothing came on air');
  });
});

describe('the cover point', () => {
  test('the overlay reports each playback once; the controllers hear it, and nothing from others', async () => {
    const overlay = await openOverlay('?name=OBS%20main');
    const preview = await openOverlay('?client=preview');
    const controller = await browser.open(server.url('/controller/'), { allow: [NO_ROSTER] });
    pages.push(controller);
    await controller.locator('#connection[data-status="open"]').waitFor();
    // A controller's socket of its own counts what it hears; a stranger's
    // socket reports every request it sees.
    await controller.evaluate(
      () =>
        new Promise((resolve) => {
          window.heard = [];
          const listener = new WebSocket(`ws://${location.host}/ws?client=controller`);
          listener.addEventListener('message', (event) => {
            const message = JSON.parse(event.data);
            if (message.type === 'stinger:covered') window.heard.push(message.payload);
          });
          const stranger = new WebSocket(`ws://${location.host}/ws?client=preview`);
          stranger.addEventListener('message', (event) => {
            const message = JSON.parse(event.data);
            const requestId = message.payload?.stingerRequestId;
            if (message.type === 'state:update' && typeof requestId === 'number') {
              stranger.send(JSON.stringify({ type: 'stinger:cover', payload: { requestId } }));
            }
          });
          let open = 0;
          for (const socket of [listener, stranger]) socket.addEventListener('open', () => (open += 1) === 2 && resolve());
        }),
    );
    const clients = JSON.parse(await server.request('GET', '/api/clients')).clients;
    const overlays = clients.filter((c) => c.kind === 'overlay').map((c) => c.id);
    const ours = clients.find((c) => c.name === 'OBS main').id;

    const plays = [];
    for (const [stingerImage, coverMs] of [
      [{ mode: 'folder', folder: 'sixty', fps: 30, coverMs: 1500 }, 1500],
      [{ mode: 'folder', folder: 'sixty', fps: 60, coverMs: null }, 500],
      [{ mode: 'single', file: 'alpha.webm', muted: true }, 500],
      [{ mode: 'single', file: 'wipe.png' }, 450],
      [{ mode: 'single', file: 'broken.webm' }, 0],
    ]) {
      await choose(stingerImage);
      await overlay.waitForFunction(() => window.tarvOverlay.stinger.listing !== null);
      const play = await playStinger();
      plays.push({ ...play, coverMs });
      await controller.waitForFunction((n) => window.heard.some((h) => h.client === n.client && h.requestId === n.id), { client: ours, id: play.id }, { timeout: 10000 });
      await overlay.locator('#stinger[data-playing="false"]').waitFor({ state: 'attached', timeout: 10000 });
    }
    // Let any late or repeated report arrive before counting.
    await controller.waitForTimeout(500);
    const heard = await controller.evaluate(() => window.heard);
    for (const play of plays) {
      const covers = heard.filter((h) => h.requestId === play.id);
      // One for each overlay on air: the preview and the stranger count for nothing.
      assert.equal(covers.filter((h) => h.client === ours).length, 1, `request ${play.id}`);
      assert.ok(covers.every((h) => overlays.includes(h.client)), `request ${play.id}: ${JSON.stringify(covers)}`);
      const cover = covers.find((h) => h.client === ours);
      assert.ok(cover.at >= play.at + play.coverMs - 20, `request ${play.id} covered ${cover.at - play.at} ms after the press, at ${play.coverMs} ms`);
    }
    // The controller page says when the last one covered.
    await controller.click('.tab[data-tab="stinger"]');
    await controller.locator('#stinger-covered:not([hidden])').waitFor();
    assert.match(await controller.locator('#stinger-covered').textContent(), /OBS main/);
    for (const page of [overlay, preview, controller]) await page.context().close();
  });
});

describe('the Stinger tab', () => {
  let controller;

  before(async () => {
    await choose({ mode: 'single', file: 'wipe.png', folder: '', fps: null, coverMs: null, muted: null });
    await openOverlay('?name=desk');
    controller = await browser.open(server.url('/controller/'), { allow: [NO_ROSTER] });
    pages.push(controller);
    await controller.locator('#connection[data-status="open"]').waitFor();
    await controller.click('.tab[data-tab="stinger"]');
  });

  const saved = (pick, expected) => server.expectSaved('json/tarv-state.json', (state) => pick(state.configTab.stingerImage), expected);
  const markerAt = () =>
    controller.evaluate(() => {
      const strip = document.getElementById('stinger-strip').getBoundingClientRect();
      const marker = document.getElementById('stinger-marker').getBoundingClientRect();
      return Math.round(((marker.left + 1 - strip.left) / strip.width) * 100);
    });
  const thumbMarkAt = (value) =>
    controller.evaluate((v) => parseFloat(document.querySelector(`.thumb[data-value="${v}"] .thumb-cover-mark`)?.style.left), value);
  // A thumbnail draws its mark again once the change, and a video's length,
  // have reached it: waits for `expected`, then asserts it.
  const expectThumbMark = async (value, expected) => {
    const end = Date.now() + 5000;
    while ((await thumbMarkAt(value)) !== expected && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(await thumbMarkAt(value), expected);
  };

  test('sets the frame rate, the cover point and the sound, shown on the frame strip and the thumbnails', async () => {
    // A single image: its cover point is its slide's end, only shown.
    await controller.locator('#stinger-setup:not([hidden])').waitFor();
    assert.equal(await controller.locator('#stinger-cover-note').textContent(), ja('stinger.coverSingle', { ms: 450 }));
    assert.equal(await controller.locator('#stinger-cover-row').isHidden(), true);
    await expectThumbMark('wipe.png', 25);

    await controller.click('#stinger-mode [data-mode="folder"]');
    await controller.click('.thumb[data-value="sixty"]');
    await controller.locator('#stinger-fps-row:not([hidden])').waitFor();
    await controller.selectOption('#stinger-fps', '60');
    await saved((s) => s.fps, 60);
    await controller.waitForFunction(() => document.getElementById('stinger-length').textContent.includes('1.00'));
    assert.equal(await controller.locator('#stinger-length').textContent(), ja('stinger.lengthFrames', { n: 60, fps: 60, s: '1.00' }));
    assert.equal(await controller.locator('#stinger-marker-label').textContent(), ja('stinger.coverMark', { ms: 500 }));
    assert.equal(await markerAt(), 50);

    await controller.fill('#stinger-cover', '250');
    await controller.press('#stinger-cover', 'Enter');
    await saved((s) => s.coverMs, 250);
    await controller.waitForFunction(() => document.getElementById('stinger-marker-label').textContent.includes('250'));
    assert.equal(await markerAt(), 25);
    await expectThumbMark('sixty', 25);
    // Past the end: refused in the page, nothing sent.
    await controller.fill('#stinger-cover', '1200');
    await controller.press('#stinger-cover', 'Enter');
    assert.equal(await controller.evaluate(() => document.getElementById('stinger-cover').validationMessage), ja('stinger.coverRange', { max: 1000 }));
    await saved((s) => s.coverMs, 250);

    // A click on the strip sets it there, at the start of a frame.
    const box = await controller.locator('#stinger-strip').boundingBox();
    await controller.mouse.click(box.x + box.width * 0.75 + 2, box.y + box.height / 2);
    await saved((s) => s.coverMs, 750);
    await screenshot(controller, 'controller-stinger-setup.png');
    await controller.click('#stinger-cover-half');
    await saved((s) => s.coverMs, undefined);

    // A video: its sound, and its cover point.
    await controller.click('#stinger-mode [data-mode="single"]');
    await controller.click('.thumb[data-value="alpha.webm"]');
    await controller.locator('#stinger-muted-row:not([hidden])').waitFor();
    await controller.waitForFunction(() => document.getElementById('stinger-length').textContent === '長さ 1.00 秒');
    await controller.click('#stinger-muted-row');
    await saved((s) => s.muted, true);
    await controller.fill('#stinger-cover', '800');
    await controller.press('#stinger-cover', 'Enter');
    await saved((s) => [s.file, s.coverMs], ['alpha.webm', 800]);
    await controller.waitForFunction(() => document.querySelector('#stinger-strip canvas') && document.querySelectorAll('#stinger-strip .drawn').length === 8, null, { timeout: 10000 });
    await expectThumbMark('alpha.webm', 80);
    assert.match(await controller.locator('.thumb[data-value="alpha.webm"] .thumb-meta').textContent(), /^動画 · 1\.00 秒$/);
    await screenshot(controller, 'controller-stinger-video.png');

    // Another stinger chosen: the cover point goes back to half its length.
    await controller.click('.thumb[data-value="sound.webm"]');
    await saved((s) => [s.file, s.coverMs], ['sound.webm', undefined]);

    // The history says each change in words.
    await controller.click('.tab[data-tab="history"]');
    const words = [
      ja('history.stingerFps', { from: ja('history.none'), to: '60 fps' }),
      ja('history.stingerCover', { value: '250' }),
      ja('history.stingerCoverHalf'),
      ja('history.stingerMuted'),
    ];
    for (const text of words) await controller.locator('.history-what', { hasText: text }).first().waitFor({ timeout: 5000 });
  });

  test('docked narrow, the setup stays in the panel', async () => {
    const docked = await browser.open(server.url('/controller/'), { width: 400, height: 900, allow: [NO_ROSTER] });
    pages.push(docked);
    await docked.locator('#connection[data-status="open"]').waitFor();
    await choose({ mode: 'folder', folder: 'sixty', fps: 25, coverMs: 1200 });
    await docked.click('.tab[data-tab="stinger"]');
    await docked.locator('#stinger-setup:not([hidden])').waitFor();
    await docked.waitForFunction(() => document.getElementById('stinger-marker-label').textContent.includes('1200'));
    const overflow = await docked.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0);
    await screenshot(docked, 'controller-stinger-docked.png');
    await docked.context().close();
  });
});

describe('.webm uploads', () => {
  test('a real WebM is taken with its pixel size; a .webm that is not WebM is refused with 415', async () => {
    const page = await browser.open(server.url('/controller/'), { allow: [NO_ROSTER, REFUSED_ON_PURPOSE] });
    pages.push(page);
    await page.locator('#connection[data-status="open"]').waitFor();
    await page.click('.tab[data-tab="assets"]');
    await page.click('.asset-kind[data-kind="imgs/stinger"]');
    await page.locator('#asset-where', { hasText: '.webm は 64 MB まで' }).waitFor();
    await page.selectOption('#asset-folder', '');
    const video = fs.readFileSync(server.data('imgs/stinger/alpha.webm'));
    await page.setInputFiles('#asset-file', [
      { name: 'intro.webm', mimeType: 'video/webm', buffer: video },
      { name: 'fake.webm', mimeType: 'video/webm', buffer: png(8, 8, () => [0, 0, 0, 255]) },
    ]);
    const row = (name, state) => page.locator(`.upload[data-state="${state}"]`).filter({ has: page.locator('.upload-name', { hasText: name }) });
    await row('intro.webm', 'ok').waitFor();
    await row('fake.webm', 'refused').waitFor();
    assert.equal(await row('fake.webm', 'refused').locator('.upload-result').textContent(), ja('assets.refused.415'));
    assert.match(await row('fake.webm', 'refused').locator('.upload-detail').textContent(), /\.webm is a WebM video, but this is a PNG image/);
    assert.deepEqual(fs.readFileSync(server.data('imgs/stinger/intro.webm')), video);
    assert.equal(fs.existsSync(server.data('imgs/stinger/fake.webm')), false);
    await page.locator('.asset[data-name="intro.webm"] .asset-meta', { hasText: '320×180' }).waitFor();
    assert.equal(await page.locator('.asset[data-name="intro.webm"] video').count(), 1);
    // Listed where the stinger's pictures are.
    const listing = JSON.parse(await server.request('GET', '/api/images/stinger'));
    assert.ok(listing.files.includes('intro.webm'));
    await page.context().close();
  });
});
