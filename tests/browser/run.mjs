// Runs the browser tests: each test file in a process of its own, as many at
// once as there are cores but one, and at least two, as the tests mostly wait
// (TARV_BROWSER_JOBS sets it), and prints each
// file's report as it ends, then a summary. Gives the files to run as
// arguments, or runs every *.test.mjs here; in each engine that
// TARV_BROWSER_ENGINES lists (comma-separated, as TARV_BROWSER_ENGINE names
// one; the engine of TARV_BROWSER_ENGINE, or Debian's, when unset).
//
// Chromium fails a page's loads with net::ERR_NETWORK_CHANGED whenever a
// link or an address of its network changes, so a test must not share its
// network with anything that makes or removes links: the integration tests'
// other devices (whose links the kernel may remove a while after they end)
// nor another browser test's. As root, each file runs in a network namespace
// of its own that holds only loopback (its own other devices are made inside
// it); elsewhere the files share the host's network, and the run starts once
// the host's links have been still for a moment.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function has(command) {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Whether a namespace of our own can be made here: root, with unshare and ip.
function canIsolate() {
  if (process.getuid?.() !== 0 || !has('unshare') || !has('ip')) return false;
  try {
    execFileSync('unshare', ['--net', '--', 'ip', 'link', 'set', 'lo', 'up'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The host's links and addresses, as `ip` lists them.
function hostNetwork() {
  try {
    return execFileSync('ip', ['-o', 'addr'], { encoding: 'utf8' }) + execFileSync('ip', ['-o', 'link'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// Waits until the host's network has not changed for `stillMs`, for at most
// `limitMs`.
async function settle(stillMs = 2000, limitMs = 30000) {
  if (!has('ip')) return;
  const end = Date.now() + limitMs;
  let last = hostNetwork();
  let since = Date.now();
  while (Date.now() - since < stillMs && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    const now = hostNetwork();
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

function runFile({ file, engine }, isolated) {
  const node = [process.execPath, '--test', '--test-reporter=tap', file];
  const [command, ...args] = isolated
    ? ['unshare', '--net', '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', ...node]
    : node;
  return new Promise((resolve) => {
    const env = { ...process.env, TARV_BROWSER_ENGINE: engine };
    const child = spawn(command, args, { cwd: here, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (bytes) => (output += bytes));
    child.stderr.on('data', (bytes) => (output += bytes));
    child.on('close', (code, signal) => {
      const count = (name) => Number(output.match(new RegExp(`^# ${name} (\\d+)$`, 'm'))?.[1] ?? 0);
      resolve({ file, engine, output, ok: code === 0, pass: count('pass'), fail: count('fail') + count('cancelled'), ended: signal ?? code });
    });
  });
}

const files = process.argv.length > 2
  ? process.argv.slice(2)
  : fs.readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort();
const engines = (process.env.TARV_BROWSER_ENGINES ?? process.env.TARV_BROWSER_ENGINE ?? 'debian').split(',').filter(Boolean);
const jobs = Math.max(1, Number(process.env.TARV_BROWSER_JOBS) || Math.max(2, (os.availableParallelism?.() ?? os.cpus().length) - 1));
const isolated = canIsolate();
if (!isolated) await settle();

const started = Date.now();
const queue = engines.flatMap((engine) => files.map((file) => ({ file, engine })));
const results = [];
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) {
      const result = await runFile(queue.shift(), isolated);
      process.stdout.write(`\n## ${result.file} (${result.engine})\n${result.output}`);
      results.push(result);
    }
  }),
);

console.log(`\nbrowser tests${isolated ? ', each file in a network of its own' : ''}, ${Math.round((Date.now() - started) / 1000)} s:`);
for (const engine of engines) {
  const of = results.filter((result) => result.engine === engine);
  const sum = (member) => of.reduce((total, result) => total + result[member], 0);
  console.log(`  ${engine}: ${sum('pass')} passed, ${sum('fail')} failed, in ${of.length} files`);
}
const failed = results.filter((result) => !result.ok);
for (const result of failed) console.log(`failed: ${result.file} in ${result.engine} (ended with ${result.ended})`);
process.exitCode = failed.length ? 1 : 0;
