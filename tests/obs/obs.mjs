// OBS Studio, run headless for the tests: a home folder of its own with the
// WebSocket server switched on in its settings, a small video profile and a
// scene collection of the test's, under an Xvfb display of its own, stopped
// with its quit shortcut (Ctrl+Q, through xdotool) so that it saves as it
// does for a user.
//
// OBS looks up remote hosts as it starts (its services list, ingest
// servers), so it only ever runs in a network namespace that holds nothing
// but loopback: `start` refuses to run anywhere else. `run` makes one
// (`unshare --net`); whatever talks to OBS runs in the same namespace.

import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { freePort } from '../browser/harness.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const PROFILE = 'Test';
export const COLLECTION = 'Test';
// The version that OBS 29.0.2 records as last run ((29 << 24) | (0 << 16) | 2);
// with it OBS takes the home for one it has run before.
const LAST_VERSION = (29 << 24) | 2;

// The interfaces of this process's network namespace: /proc/self/net is the
// namespace's own (/sys/class/net is that of whoever mounted sysfs).
export function networkInterfaces() {
  return fs
    .readFileSync('/proc/self/net/dev', 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter(Boolean);
}

// Throws unless this process runs in a namespace with loopback alone, and up.
export function assertIsolated() {
  const interfaces = networkInterfaces();
  if (interfaces.length !== 1 || interfaces[0] !== 'lo') {
    throw new Error(`OBS runs only in a network namespace with loopback alone; this one has ${interfaces.join(', ')} (use tests/obs/run)`);
  }
  const lo = execFileSync('ip', ['-o', 'link', 'show', 'lo'], { encoding: 'utf8' });
  if (!/[<,]UP[,>]/.test(lo)) throw new Error('loopback is down in this namespace (ip link set lo up)');
}

// The test scene collection. "Overlay" (a colour source here: Debian's OBS
// has no browser source) stands for the overlay's browser source; it sits in
// the scene "Overlay Layer", which "Game" and "Casters" hold as a nested
// scene, and directly but hidden in "Break". "Starting" holds neither.
export const SCENES = ['Starting', 'Game', 'Casters', 'Break', 'Overlay Layer'];
export const OVERLAY_INPUT = 'Overlay';

function colorSource(name, color) {
  return { id: 'color_source_v3', versioned_id: 'color_source_v3', name, settings: { color, width: 640, height: 360 } };
}

let nextItemId = 1;
function item(name, { visible = true } = {}) {
  return {
    name,
    id: nextItemId++,
    visible,
    locked: false,
    rot: 0,
    pos: { x: 0, y: 0 },
    scale: { x: 1, y: 1 },
    align: 5,
    bounds_type: 0,
    bounds_align: 0,
    bounds: { x: 0, y: 0 },
    crop_left: 0,
    crop_top: 0,
    crop_right: 0,
    crop_bottom: 0,
    scale_filter: 'disable',
    blend_method: 'default',
    blend_type: 'normal',
  };
}

function scene(name, items) {
  nextItemId = 1;
  const list = items.map(([source, options]) => item(source, options));
  return { id: 'scene', versioned_id: 'scene', name, settings: { custom_size: false, id_counter: list.length, items: list } };
}

export function testCollection() {
  const sources = [
    colorSource('Starting Card', 0xff804020),
    colorSource('Game Capture', 0xff206020),
    colorSource('Camera', 0xff202080),
    colorSource(OVERLAY_INPUT, 0x80ffffff),
    scene('Overlay Layer', [[OVERLAY_INPUT]]),
    scene('Starting', [['Starting Card']]),
    scene('Game', [['Game Capture'], ['Overlay Layer']]),
    scene('Casters', [['Camera'], ['Overlay Layer']]),
    scene('Break', [['Starting Card'], [OVERLAY_INPUT, { visible: false }]]),
  ];
  return {
    name: COLLECTION,
    current_scene: 'Starting',
    current_program_scene: 'Starting',
    current_transition: 'Cut',
    transition_duration: 300,
    transitions: [],
    scene_order: SCENES.map((name) => ({ name })),
    sources,
    groups: [],
    quick_transitions: [],
    saved_projectors: [],
    modules: {},
  };
}

function ini(sections) {
  return Object.entries(sections)
    .map(([section, keys]) => `[${section}]\n${Object.entries(keys).map(([key, value]) => `${key}=${value}`).join('\n')}\n`)
    .join('\n');
}

// Writes OBS's settings into `home`: global.ini (the WebSocket server's
// settings among them: OBS 29 keeps obs-websocket 5.1's in the section
// [OBSWebSocket] there), the profile and the scene collection. `password`
// null switches authentication off.
export function writeHome(home, { port, password, recordings, collection = testCollection() }) {
  const config = path.join(home, '.config/obs-studio');
  fs.mkdirSync(path.join(config, 'basic/profiles', PROFILE), { recursive: true });
  fs.mkdirSync(path.join(config, 'basic/scenes'), { recursive: true });
  fs.mkdirSync(recordings, { recursive: true });
  const global = {
    General: {
      Pre19Defaults: false,
      Pre21Defaults: false,
      Pre23Defaults: false,
      'Pre24.1Defaults': false,
      // no first-run wizard, no "what's new"
      FirstRun: true,
      LastVersion: LAST_VERSION,
      // no question when quitting with an output running
      ConfirmOnExit: false,
      WarnBeforeStoppingStream: false,
      WarnBeforeStoppingRecord: false,
      EnableAutoUpdates: false,
    },
    // The preview off: drawing it costs more than all else OBS does idle.
    BasicWindow: { PreviewEnabled: false },
    Basic: { Profile: PROFILE, ProfileDir: PROFILE, SceneCollection: COLLECTION, SceneCollectionFile: COLLECTION },
    OBSWebSocket: {
      FirstLoad: false,
      ServerEnabled: true,
      ServerPort: port,
      AlertsEnabled: false,
      AuthRequired: password != null,
      ServerPassword: password ?? '',
    },
  };
  fs.writeFileSync(path.join(config, 'global.ini'), ini(global));
  const profile = {
    General: { Name: PROFILE },
    Video: { BaseCX: 640, BaseCY: 360, OutputCX: 640, OutputCY: 360, FPSType: 1, FPSInt: 15 },
    Output: { Mode: 'Simple' },
    SimpleOutput: {
      FilePath: recordings,
      RecFormat: 'mkv',
      FileNameWithoutSpace: true,
      VBitrate: 500,
      ABitrate: 64,
      RecQuality: 'Stream',
      RecRB: true,
      RecRBTime: 10,
      RecRBSize: 64,
      RecRBPrefix: 'Replay',
      // x264 without frame threads, B-frames and lookahead: with its defaults
      // it holds back a second or two of frames at 15 fps on a many-core
      // machine, which the outputs' timecodes then lag by.
      UseAdvanced: true,
      Preset: 'ultrafast',
      x264Settings: 'threads=2 bframes=0 rc-lookahead=0 sync-lookahead=0',
    },
  };
  fs.writeFileSync(path.join(config, 'basic/profiles', PROFILE, 'basic.ini'), ini(profile));
  if (collection) fs.writeFileSync(path.join(config, 'basic/scenes', `${COLLECTION}.json`), JSON.stringify(collection, null, 2));
  return config;
}

// Resolves once something on 127.0.0.1:`port` sends the first bytes of a
// WebSocket upgrade's answer to a plain upgrade request.
function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.setTimeout(1000);
    socket.on('connect', () =>
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n`),
    );
    socket.on('data', (bytes) => {
      socket.destroy();
      resolve(bytes.toString('latin1').startsWith('HTTP/1.1 101'));
    });
    socket.on('timeout', () => socket.destroy());
    socket.on('error', () => resolve(false));
    socket.on('close', () => resolve(false));
  });
}

export class Obs {
  // Makes the home folder and the display, starts OBS and resolves once its
  // WebSocket server answers. `password` null: no authentication. Options:
  // `port` (a free one by default), `collection` (the scene collection to
  // write; null lets OBS make its default one), `args` (more arguments).
  static async start({ password = 'test-password', port, collection, args = [] } = {}) {
    assertIsolated();
    const obs = new Obs();
    obs.base = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-obs-'));
    obs.home = path.join(obs.base, 'home');
    obs.recordings = path.join(obs.base, 'recordings');
    obs.password = password;
    obs.port = port ?? (await freePort());
    obs.config = writeHome(obs.home, { port: obs.port, password, recordings: obs.recordings, collection });
    obs.args = args;
    try {
      await obs.startDisplay();
      await obs.run();
    } catch (error) {
      await obs.dispose();
      throw error;
    }
    return obs;
  }

  get url() {
    return `ws://127.0.0.1:${this.port}`;
  }

  get collectionFile() {
    return path.join(this.config, 'basic/scenes', `${COLLECTION}.json`);
  }

  // Xvfb on the first free display, which it names through -displayfd.
  async startDisplay() {
    const log = fs.openSync(path.join(this.base, 'xvfb.log'), 'a');
    this.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', log, log, 'pipe'],
    });
    fs.closeSync(log);
    let text = '';
    const display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvfb named no display in 10 s')), 10000);
      this.xvfb.stdio[3].on('data', (bytes) => {
        text += bytes;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      this.xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
    this.display = `:${display}`;
  }

  environment() {
    const env = { ...process.env, HOME: this.home, DISPLAY: this.display, XDG_RUNTIME_DIR: this.base, QT_QPA_PLATFORM: 'xcb' };
    delete env.XDG_CONFIG_HOME;
    delete env.WAYLAND_DISPLAY;
    return env;
  }

  // Starts OBS in the home and resolves once its WebSocket server answers;
  // `startedIn` is how long that took, in ms.
  async run({ timeout = 30000 } = {}) {
    const log = fs.openSync(path.join(this.base, 'obs.log'), 'a');
    const started = performance.now();
    // --multi: no "already running" question, should an earlier OBS of this
    // namespace still be ending; no check for missing files either.
    this.process = spawn('obs', ['--multi', '--disable-missing-files-check', ...this.args], {
      cwd: this.base,
      env: this.environment(),
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    this.exited = once(this.process, 'exit');
    const deadline = started + timeout;
    while (!(await answers(this.port))) {
      if (!this.running) throw new Error(`OBS ended with ${this.process.exitCode ?? this.process.signalCode}: ${this.logTail()}`);
      if (performance.now() > deadline) throw new Error(`OBS's WebSocket server did not answer in ${timeout} ms: ${this.logTail()}`);
      await sleep(25);
    }
    this.startedIn = performance.now() - started;
  }

  logText() {
    try {
      return fs.readFileSync(path.join(this.base, 'obs.log'), 'utf8');
    } catch {
      return '';
    }
  }

  logTail(lines = 20) {
    return this.logText().split('\n').slice(-lines).join('\n');
  }

  async xdotool(...args) {
    const { stdout } = await run('xdotool', args, { env: this.environment(), timeout: 10000 });
    return stdout.trim();
  }

  // The names of the display's visible windows: OBS's main window ("OBS
  // 29.0.2... - Profile: Test - Scenes: Test") alone when no dialog is open.
  async windows() {
    try {
      const ids = (await this.xdotool('search', '--onlyvisible', '--name', '.')).split('\n').filter(Boolean);
      return Promise.all(ids.map((id) => this.xdotool('getwindowname', id)));
    } catch {
      return []; // xdotool search fails when it finds nothing
    }
  }

  // The windows other than OBS's main window.
  async dialogs() {
    return (await this.windows()).filter((name) => !/^OBS \d/.test(name));
  }

  // Quits OBS with Ctrl+Q in its main window, as a user does, and resolves
  // once it has ended (and saved); throws, and ends it, if it has not in
  // `timeout` ms.
  async quit({ timeout = 20000 } = {}) {
    if (!this.running) return;
    const deadline = performance.now() + timeout;
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve('late'), timeout)));
    const outcome = await Promise.race([this.exited, late, this.pressQuit(deadline)]).finally(() => clearTimeout(timer));
    if (outcome === 'late' || this.running) {
      const open = await this.windows();
      this.process.kill('SIGKILL');
      await this.exited;
      throw new Error(`OBS did not quit on Ctrl+Q in ${timeout} ms; its windows: ${open.join(' | ')}`);
    }
    if (this.process.exitCode === 0) return;
    // Debian's OBS 29.0.2 now and then crashes in its own teardown, after it
    // has saved and begun to shut down (seen about once in ten quits while a
    // WebSocket client was connected). That is a quit; a crash before it is
    // not, nor a signal that came from elsewhere.
    const crashed = ['SIGSEGV', 'SIGABRT', 'SIGBUS'].includes(this.process.signalCode);
    if (crashed && this.logText().includes('==== Shutting down ====')) {
      console.log(`# OBS crashed with ${this.process.signalCode} while shutting down, after saving`);
      return;
    }
    throw new Error(`OBS quit with ${this.process.exitCode ?? this.process.signalCode}: ${this.logTail()}`);
  }

  get running() {
    return Boolean(this.process) && this.process.exitCode === null && this.process.signalCode === null;
  }

  // Presses Ctrl+Q in OBS's main window once it is shown, then waits for OBS
  // to end (as quit's race ends it sooner or later).
  async pressQuit(deadline) {
    let main;
    while (!main && this.running && performance.now() < deadline) {
      main = (await this.xdotool('search', '--onlyvisible', '--name', '^OBS [0-9]').catch(() => '')).split('\n')[0];
      if (!main) await sleep(50);
    }
    if (!main || !this.running) return this.exited;
    // Without a window manager, focus is given straight to the window.
    await this.xdotool('windowfocus', '--sync', main);
    await this.xdotool('key', '--clearmodifiers', 'ctrl+q');
    return this.exited;
  }

  async restart() {
    await this.quit();
    await this.run();
  }

  // Quits OBS (or ends it, if it will not quit), stops the display and
  // removes the home; TARV_KEEP_OBS keeps the folder.
  async dispose() {
    try {
      await this.quit();
    } catch (error) {
      if (this.running) {
        this.process.kill('SIGKILL');
        await this.exited;
      }
      this.disposeError = error;
    }
    if (this.xvfb && this.xvfb.exitCode === null) {
      const ended = once(this.xvfb, 'exit');
      this.xvfb.kill('SIGTERM');
      await ended;
    }
    if (!process.env.TARV_KEEP_OBS) fs.rmSync(this.base, { recursive: true, force: true });
  }

  // CPU time (user + system, in ms) and resident memory (in KiB) of OBS, from
  // /proc (whose times are in hundredths of a second).
  usage() {
    const stat = fs.readFileSync(`/proc/${this.process.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]);
    const status = fs.readFileSync(`/proc/${this.process.pid}/status`, 'utf8');
    const rss = Number(status.match(/^VmRSS:\s+(\d+)/m)[1]);
    return { cpuMs: (ticks * 1000) / 100, rssKiB: rss };
  }
}
