// The real tarv-server for the OBS tests, as the browser tests run it (a copy
// of the binary in a temporary folder of its own, on a free port, with
// TARV_NO_BROWSER=1), started in the same network namespace as OBS; with
// what the OBS tests ask of it.

import fs from 'node:fs';
import path from 'node:path';
import { Server as DeskServer, freePort } from '../browser/harness.mjs';

export { freePort };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Server extends DeskServer {
  // `obs`: the `obs` member of the application config.
  static start({ obs } = {}) {
    return super.start({ appConfig: obs ? { obs } : {} });
  }

  log() {
    return fs.readFileSync(path.join(this.base, 'server.log'), 'utf8');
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
