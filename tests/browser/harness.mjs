// The real server, run from a fresh temporary folder, and headless Chromium
// pages that must stay free of errors.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { engineExecutable } from './engines.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const projectDir = path.resolve(here, '../..');
// Test runs keep their screenshots in the build folder; the README's are
// refreshed with TARV_SCREENSHOTS=docs/screenshots.
export const screenshotDir = path.resolve(projectDir, process.env.TARV_SCREENSHOTS ?? 'build/screenshots');

const binary = path.resolve(projectDir, process.env.TARV_SERVER_BINARY ?? 'build/test/tarv-server');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class Server {
  // `env` adds to the server's environment (shorter intervals for tests);
  // `serverConfig`: members added to `server` of the application config,
  // `appConfig` other members of it.
  static async start({ env = {}, serverConfig = {}, appConfig = {} } = {}) {
    const server = new this();
    server.env = env;
    server.base = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-browser-'));
    server.root = path.join(server.base, 'desk');
    fs.mkdirSync(path.join(server.root, 'data/json'), { recursive: true });
    fs.copyFileSync(binary, path.join(server.root, 'tarv-server'));
    fs.chmodSync(path.join(server.root, 'tarv-server'), 0o755);
    fs.cpSync(path.join(projectDir, 'public'), path.join(server.root, 'public'), { recursive: true });
    server.port = await freePort();
    server.writeData('json/app-config.json', JSON.stringify({ ...appConfig, server: { port: server.port, ...serverConfig } }));
    // No update check at start: the tests start one when they want it.
    server.writeData('json/controller-config.json', JSON.stringify({ confirmUpdate: 'manual', lastTab: 'main', uiDensity: 'normal' }));
    await server.run();
    return server;
  }

  url(target) {
    return `http://127.0.0.1:${this.port}${target}`;
  }

  data(relative) {
    return path.join(this.root, 'data', relative);
  }

  writeData(relative, content) {
    fs.mkdirSync(path.dirname(this.data(relative)), { recursive: true });
    fs.writeFileSync(this.data(relative), content);
  }

  readJSON(relative) {
    return JSON.parse(fs.readFileSync(this.data(relative), 'utf8'));
  }

  // Waits until what `pick` takes from the JSON file `relative` is
  // `expected`, then asserts it: the server writes a change's file while the
  // pages already show it, and answers the change once it is written.
  async expectSaved(relative, pick, expected, timeout = 3000) {
    const end = Date.now() + timeout;
    let saved = pick(this.readJSON(relative));
    while (!isDeepStrictEqual(saved, expected) && Date.now() < end) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      saved = pick(this.readJSON(relative));
    }
    assert.deepEqual(saved, expected);
  }

  async run() {
    const log = fs.openSync(path.join(this.base, 'server.log'), 'a');
    this.process = spawn(path.join(this.root, 'tarv-server'), [], {
      cwd: this.base,
      env: { ...process.env, ...this.env, TARV_NO_BROWSER: '1' },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    const deadline = Date.now() + 15000;
    for (;;) {
      if (this.process.exitCode !== null) throw new Error(`the server ended with ${this.process.exitCode}`);
      try {
        if ((await fetch(this.url('/api/health'))).ok) return;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error('the server did not start');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const ended = once(this.process, 'exit');
    this.process.kill('SIGTERM');
    // It shuts down within three seconds; a server that hangs is killed.
    const killer = setTimeout(() => this.process.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(killer);
  }

  async restart() {
    await this.stop();
    await this.run();
  }

  async dispose() {
    await this.stop();
    if (process.env.TARV_KEEP_SERVER_LOGS) {
      fs.copyFileSync(path.join(this.base, 'server.log'), `${process.env.TARV_KEEP_SERVER_LOGS}/server-${this.port}.log`);
    }
    fs.rmSync(this.base, { recursive: true, force: true });
  }

  async request(method, target, { body, contentType } = {}) {
    const headers = contentType ? { 'Content-Type': contentType } : {};
    const response = await fetch(this.url(target), {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${target}: ${response.status} ${text}`);
    return text;
  }
}

// A TCP relay between the pages and the server that can fail the way a
// sleeping laptop or a dropped Wi-Fi does: `freeze()` stops forwarding in both
// directions and closes neither side (a half-open link), and holds new
// connections unanswered; `thaw()` forwards again for the connections held and
// those made from then on, while the links frozen before stay dead and are
// reset, as by a router that forgot them.
export class Relay {
  static async start(targetPort) {
    const relay = new Relay();
    relay.targetPort = targetPort;
    relay.frozen = false;
    relay.links = new Set(); // forwarding pairs
    relay.dead = new Set(); // pairs frozen for good
    relay.held = new Set(); // connections made while frozen
    relay.server = net.createServer((socket) => relay.accept(socket));
    relay.server.listen(0, '127.0.0.1');
    await once(relay.server, 'listening');
    relay.port = relay.server.address().port;
    return relay;
  }

  url(target) {
    return `http://127.0.0.1:${this.port}${target}`;
  }

  accept(socket) {
    socket.on('error', () => {});
    if (!this.frozen) return this.link(socket);
    socket.pause();
    this.held.add(socket);
    socket.on('close', () => this.held.delete(socket));
  }

  link(page) {
    const server = net.connect(this.targetPort, '127.0.0.1');
    server.on('error', () => {});
    const pair = { page, server };
    this.links.add(pair);
    const forward = (from, to) => {
      from.on('data', (bytes) => to.write(bytes));
      from.on('end', () => to.end());
      from.on('close', () => {
        if (this.links.delete(pair)) to.destroy();
      });
    };
    forward(page, server);
    forward(server, page);
    page.resume();
  }

  freeze() {
    this.frozen = true;
    for (const pair of this.links) {
      pair.page.pause();
      pair.server.pause();
      this.dead.add(pair);
    }
    this.links.clear();
  }

  thaw() {
    this.frozen = false;
    for (const { page, server } of this.dead) {
      page.resetAndDestroy();
      server.resetAndDestroy();
    }
    this.dead.clear();
    for (const socket of this.held) this.link(socket);
    this.held.clear();
  }

  async close() {
    this.thaw();
    for (const { page, server } of this.links) {
      page.destroy();
      server.destroy();
    }
    this.server.close();
  }
}

// Chromium, in the engine that TARV_BROWSER_ENGINE names (engines.mjs), with
// pages whose errors are collected. A page error or a console error fails the
// test that owns the page, unless it is one the test expects (`allow`,
// matched against the text).
export class Browser {
  // `device`: an OtherDevice whose network the browser runs in.
  static async launch({ device } = {}) {
    const browser = new Browser();
    const executable = await engineExecutable();
    browser.chromium = await chromium.launch({
      executablePath: device ? device.wrap(executable) : executable,
      args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'],
    });
    return browser;
  }

  // The engine's major version (103 for "103.0.5058.0"), for a test that
  // needs what only newer engines have.
  get major() {
    return Number(this.chromium.version().split('.')[0]);
  }

  // `init`: a script run in the page before its own (see addInitScript);
  // `prepare(context)`: runs before the page opens (routes, permissions).
  async open(url, { width = 1280, height = 860, allow = [], init, prepare } = {}) {
    const context = await this.chromium.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
    if (init !== undefined) await context.addInitScript(init);
    if (prepare !== undefined) await prepare(context);
    const page = await context.newPage();
    page.problems = [];
    page.allow = [...allow];
    page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() !== 'error') return;
      const text = `${message.text()} (${message.location().url})`;
      if (!page.allow.some((pattern) => pattern.test(text))) page.problems.push(`console error: ${text}`);
    });
    await page.goto(url);
    return page;
  }

  async close() {
    await this.chromium.close();
  }
}

// A PNG of `width` x `height` whose pixels come from `pixel(x, y)` as
// [r, g, b, a]; enough to give the server real image files.
export function png(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x += 1) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const jpeg = name.endsWith('.jpg') ? { type: 'jpeg', quality: 85 } : {};
  await page.screenshot({ path: path.join(screenshotDir, name), fullPage: false, ...jpeg });
}

// The overlay over a stand-in for the picture below it in the broadcast
// software, so that its transparent parts read as such; a JPEG, as nothing
// in it is transparent any more.
export async function overlayScreenshot(page, name) {
  const backdrop = await page.addStyleTag({
    content: `html { background:
      radial-gradient(ellipse at 30% 70%, rgb(90 120 90 / 55%), transparent 60%),
      radial-gradient(ellipse at 75% 35%, rgb(150 110 70 / 45%), transparent 55%),
      linear-gradient(160deg, #2b3a4f, #46505a 55%, #5b5246) !important; }`,
  });
  try {
    await screenshot(page, name);
  } finally {
    await backdrop.evaluate((element) => element.remove());
  }
}

// The alpha of the page's pixels at the points given, from a screenshot
// taken without the browser's own background.
// Waits until the alpha at `points` is `expected` (a fade may still be
// under way when a page has just drawn), then asserts it.
export async function expectAlphaAt(page, points, expected, timeout = 3000) {
  const end = Date.now() + timeout;
  let alpha = await alphaAt(page, points);
  while (JSON.stringify(alpha) !== JSON.stringify(expected) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    alpha = await alphaAt(page, points);
  }
  assert.deepEqual(alpha, expected);
}

export async function alphaAt(page, points) {
  const shot = await page.screenshot({ omitBackground: true });
  return page.evaluate(
    async ([data, points]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return points.map(([x, y]) => context.getImageData(x, y, 1, 1).data[3]);
    },
    [shot.toString('base64'), points],
  );
}

// Another device on the network, made for real: a network namespace joined
// to this machine by a veth pair, so that it reaches the server under the
// machine's LAN address as a tablet would. Needs root and the ip command;
// `make` gives the reason instead when it cannot be made.
//
// Chromium fails the requests under way when an address of its network
// comes or goes (ERR_NETWORK_CHANGED), and the browsers of the other test
// files share this machine's network: so the machine's end of the link has
// no address, and neither end an IPv6 link-local one. The device sends
// everything down the link, where the machine answers ARP for its own
// addresses, and the machine routes the device's address back over it.
export class OtherDevice {
  static make() {
    if (process.getuid?.() !== 0) return { reason: 'another device needs root (a network namespace)' };
    const id = process.pid % 100000;
    const device = new OtherDevice();
    device.name = `tarv-browser-${id}`;
    device.hostLink = `tarvbh${id}`;
    const deviceLink = `tarvbd${id}`;
    const subnet = (id % 16384) * 4;
    device.address = `10.232.${Math.floor(subnet / 256)}.${(subnet % 256) + 2}`;
    const inside = ['netns', 'exec', device.name, 'ip'];
    const steps = [
      ['netns', 'add', device.name],
      ['link', 'add', device.hostLink, 'type', 'veth', 'peer', 'name', deviceLink],
      ['link', 'set', deviceLink, 'netns', device.name],
      ['link', 'set', device.hostLink, 'addrgenmode', 'none'],
      ['link', 'set', device.hostLink, 'up'],
      ['route', 'add', `${device.address}/32`, 'dev', device.hostLink],
      [...inside, 'link', 'set', deviceLink, 'addrgenmode', 'none'],
      [...inside, 'addr', 'add', `${device.address}/32`, 'dev', deviceLink],
      [...inside, 'link', 'set', deviceLink, 'up'],
      [...inside, 'link', 'set', 'lo', 'up'],
      [...inside, 'route', 'add', 'default', 'dev', deviceLink],
    ];
    for (const step of steps) {
      try {
        execFileSync('ip', step, { stdio: 'ignore' });
      } catch {
        device.remove();
        return { reason: `another device could not be made: "ip ${step.join(' ')}" failed` };
      }
    }
    return { device };
  }

  // A program that runs `executable` inside the device's network.
  wrap(executable) {
    this.wrapper = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-device-')), 'in-device');
    fs.writeFileSync(this.wrapper, `#!/bin/sh\nexec ip netns exec ${this.name} ${executable} "$@"\n`, { mode: 0o755 });
    return this.wrapper;
  }

  remove() {
    for (const step of [['link', 'del', this.hostLink], ['netns', 'del', this.name]]) {
      try {
        execFileSync('ip', step, { stdio: 'ignore' });
      } catch {
        // already gone
      }
    }
    if (this.wrapper) fs.rmSync(path.dirname(this.wrapper), { recursive: true, force: true });
  }
}
