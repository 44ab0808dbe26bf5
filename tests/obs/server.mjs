// The real tarv-server for the OBS tests: a copy of the binary in a temporary
// folder of its own, on a free port, with TARV_NO_BROWSER=1, its log in the
// folder (`log()`), started in the same network namespace as OBS.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const projectDir = path.resolve(here, '../..');
const binary = path.resolve(projectDir, process.env.TARV_SERVER_BINARY ?? 'build/test/tarv-server');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
  // `obs`: the `obs` member of the application config.
  static async start({ obs } = {}) {
    const server = new Server();
    server.base = fs.mkdtempSync(path.join(os.tmpdir(), 'tarv-obs-server-'));
    server.root = path.join(server.base, 'desk');
    fs.mkdirSync(path.join(server.root, 'data/json'), { recursive: true });
    fs.copyFileSync(binary, path.join(server.root, 'tarv-server'));
    fs.chmodSync(path.join(server.root, 'tarv-server'), 0o755);
    fs.cpSync(path.join(projectDir, 'public'), path.join(server.root, 'public'), { recursive: true });
    server.port = await freePort();
    const config = { server: { port: server.port } };
    if (obs) config.obs = obs;
    fs.writeFileSync(server.data('json/app-config.json'), JSON.stringify(config));
    fs.writeFileSync(server.data('json/controller-config.json'), JSON.stringify({ confirmUpdate: 'manual' }));
    await server.run();
    return server;
  }

  url(target) {
    return `http://127.0.0.1:${this.port}${target}`;
  }

  data(relative) {
    return path.join(this.root, 'data', relative);
  }

  log() {
    return fs.readFileSync(path.join(this.base, 'server.log'), 'utf8');
  }

  async run() {
    const log = fs.openSync(path.join(this.base, 'server.log'), 'a');
    this.process = spawn(path.join(this.root, 'tarv-server'), [], {
      cwd: this.base,
      env: { ...process.env, TARV_NO_BROWSER: '1' },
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
      await sleep(50);
    }
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const ended = once(this.process, 'exit');
    this.process.kill('SIGTERM');
    const killer = setTimeout(() => this.process.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(killer);
  }

  async dispose() {
    await this.stop();
    fs.rmSync(this.base, { recursive: true, force: true });
  }

  // The answer's status and body (parsed when JSON).
  async fetch(method, target, body, headers = {}) {
    const response = await fetch(this.url(target), { method, body, headers });
    const text = await response.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: response.status, text, json };
  }

  async broadcast() {
    return (await this.fetch('GET', '/api/broadcast')).json;
  }

  // Polls GET /api/broadcast until `test` holds for it; returns it.
  async waitForBroadcast(test, { timeout = 20000, what = 'the broadcast state' } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      last = await this.broadcast();
      if (test(last)) return last;
      if (Date.now() > end) throw new Error(`${what} did not come; last: ${JSON.stringify(last)}`);
      await sleep(50);
    }
  }

  async setOBS(obs) {
    const config = (await this.fetch('GET', '/api/config/app')).json;
    const document = config.data ?? config;
    document.obs = obs;
    const answer = await this.fetch('PUT', '/api/config/app', JSON.stringify(document), { 'Content-Type': 'application/json' });
    if (answer.status !== 200) throw new Error(`PUT /api/config/app: ${answer.status} ${answer.text}`);
  }
}
