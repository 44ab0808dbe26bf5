// The server's link to the real OBS: the real tarv-server and a headless OBS
// in the same loopback-only namespace (tests/obs/run). Authentication with a
// password of any characters, a wrong one, OBS quitting and starting again
// mid-show, hosts that do not answer, scene switching, recording, replays,
// and the password in no answer, document, history or log.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, test } from 'node:test';
import { Obs, SCENES } from './obs.mjs';
import { ObsClient } from './client.mjs';
import { Server, freePort } from './server.mjs';

const disposables = [];
after(async () => {
  for (const d of disposables.reverse()) await d.dispose();
});
const keep = (thing) => (disposables.push(thing), thing);

const NOT_RUNNING = 'OBS is not running or its WebSocket server is off';
const connected = (b) => b.link.state === 'connected';

// Every file the server wrote under its folder, and its log.
function everythingWritten(server) {
  const texts = [server.log()];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name !== 'obs.key' && entry.name !== 'tarv-server') texts.push(fs.readFileSync(file, 'latin1'));
    }
  };
  walk(path.join(server.root, 'data'));
  return texts.join('\n');
}

test('connects with a password of any characters, switches scenes, follows OBS through a quit and a new start; the password is nowhere', async () => {
  // Any characters that OBS's settings file can hold (it has no line breaks).
  const password = 'pä$$ wörd=;#"\\ <&>{}[]%00+🎬' + 'x'.repeat(200);
  const obs = keep(await Obs.start({ password }));
  const server = keep(await Server.start({ obs: { enabled: true, host: '127.0.0.1', port: obs.port } }));

  // No password yet: OBS turns it away, and the link waits for one.
  let state = await server.waitForBroadcast((b) => b.link.state === 'wrong-password');
  assert.equal(state.link.words, 'wrong password');
  assert.equal(state.passwordSet, false);

  const put = await server.fetch('PUT', '/api/broadcast/password', password);
  assert.equal(put.status, 200);
  assert.deepEqual(put.json, { passwordSet: true });
  assert.equal((fs.statSync(server.data('obs.key')).mode & 0o777).toString(8), '600');
  assert.equal(fs.readFileSync(server.data('obs.key'), 'utf8'), password);

  state = await server.waitForBroadcast(connected);
  assert.equal(state.link.words, 'connected to OBS 29.0.2');
  assert.equal(state.link.obsVersion, '29.0.2');
  assert.deepEqual(state.scenes, SCENES);
  assert.equal(state.programScene, 'Starting');
  assert.deepEqual(state.streaming, { active: false, since: null });
  assert.equal(state.recording.active, false);
  assert.equal(state.recording.folder, obs.recordings);
  assert.deepEqual(state.replayBuffer, { active: false });
  assert.deepEqual(state.tally, []);
  assert.equal(state.passwordSet, true);

  // A scene switch through the server, seen by another client of OBS.
  const watcher = await ObsClient.connect(obs.url, { password });
  const since = watcher.events.length;
  const switched = await server.fetch('POST', '/api/broadcast/scene?name=Game');
  assert.equal(switched.status, 200, switched.text);
  assert.deepEqual(switched.json, { programScene: 'Game' });
  await watcher.waitForEvent('CurrentProgramSceneChanged', (d) => d.sceneName === 'Game', { since });
  await server.waitForBroadcast((b) => b.programScene === 'Game');
  // A switch OBS makes elsewhere is followed.
  await watcher.call('SetCurrentProgramScene', { sceneName: 'Casters' });
  await server.waitForBroadcast((b) => b.programScene === 'Casters');

  const missing = await server.fetch('POST', '/api/broadcast/scene?name=' + encodeURIComponent('No Such Scene'));
  assert.equal(missing.status, 404);
  assert.match(missing.text, /No Such Scene/);
  const foreign = await server.fetch('POST', '/api/broadcast/scene?name=Game', undefined, { Origin: 'http://evil.example' });
  assert.equal(foreign.status, 403);
  assert.equal((await server.fetch('GET', '/api/broadcast/scene?name=Game')).status, 405);
  watcher.close();

  // OBS quits mid-show and starts again: the link says so, comes back and
  // reads OBS afresh (the scene switched while it was away).
  await obs.quit();
  await server.waitForBroadcast((b) => b.link.state !== 'connected');
  const away = await server.broadcast();
  assert.equal(away.programScene, null);
  assert.deepEqual(away.scenes, []);
  assert.equal((await server.fetch('POST', '/api/broadcast/scene?name=Game')).status, 503);
  const collection = JSON.parse(fs.readFileSync(obs.collectionFile, 'utf8'));
  collection.current_program_scene = 'Break';
  collection.current_scene = 'Break';
  fs.writeFileSync(obs.collectionFile, JSON.stringify(collection));
  await obs.run();
  state = await server.waitForBroadcast((b) => connected(b) && b.programScene === 'Break');
  assert.deepEqual(state.scenes, SCENES);
  const history = (await server.fetch('GET', '/api/broadcast')).json;
  assert.ok(history.link.since >= away.link.since);

  // Clearing the password: OBS turns the link away again.
  const cleared = await server.fetch('DELETE', '/api/broadcast/password');
  assert.deepEqual(cleared.json, { passwordSet: false });
  assert.equal(fs.existsSync(server.data('obs.key')), false);
  await server.waitForBroadcast((b) => b.link.state === 'wrong-password');
  assert.equal((await server.fetch('PUT', '/api/broadcast/password', 'y'.repeat(1025))).status, 413);
  await server.fetch('PUT', '/api/broadcast/password', password);
  await server.waitForBroadcast(connected);

  // The password is in no answer, document, history entry or log line.
  const answers = [
    (await server.fetch('GET', '/api/broadcast')).text,
    (await server.fetch('GET', '/api/config/app')).text,
    (await server.fetch('GET', '/api/config/app/history')).text,
    (await server.fetch('GET', '/api/state')).text,
  ].join('\n');
  const written = everythingWritten(server);
  for (const piece of [password, password.slice(0, 12), 'pä$$ wörd']) {
    assert.equal(answers.includes(piece), false, 'the password in an answer');
    assert.equal(written.includes(piece), false, 'the password in a file or the log');
  }
});

test('records and saves replays: the state follows, a replay names its file, 409 while the buffer is off', async () => {
  const obs = keep(await Obs.start({ password: 'secret' }));
  const server = keep(await Server.start({ obs: { enabled: true, port: obs.port } }));
  await server.fetch('PUT', '/api/broadcast/password', 'secret');
  await server.waitForBroadcast(connected);
  const client = await ObsClient.connect(obs.url, { password: 'secret' });

  const off = await server.fetch('POST', '/api/broadcast/replay');
  assert.equal(off.status, 409, off.text);

  const before = Date.now();
  let since = client.events.length;
  await client.call('StartRecord');
  await client.waitForEvent('RecordStateChanged', (d) => d.outputState === 'OBS_WEBSOCKET_OUTPUT_STARTED', { since });
  const recording = await server.waitForBroadcast((b) => b.recording.active);
  assert.equal(recording.recording.paused, false);
  assert.ok(recording.recording.since >= before - 1000 && recording.recording.since <= Date.now(), JSON.stringify(recording.recording));

  since = client.events.length;
  await client.call('StartReplayBuffer');
  await client.waitForEvent('ReplayBufferStateChanged', (d) => d.outputState === 'OBS_WEBSOCKET_OUTPUT_STARTED', { since });
  await server.waitForBroadcast((b) => b.replayBuffer.active);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const saved = await server.fetch('POST', '/api/broadcast/replay');
  assert.equal(saved.status, 200, saved.text);
  assert.ok(saved.json.file.startsWith(obs.recordings + '/Replay_'), saved.json.file);
  assert.ok(fs.existsSync(saved.json.file));
  const withReplay = await server.waitForBroadcast((b) => b.lastReplay !== null);
  assert.equal(withReplay.lastReplay.file, saved.json.file);

  since = client.events.length;
  await client.call('StopReplayBuffer');
  await client.call('StopRecord');
  await client.waitForEvent('RecordStateChanged', (d) => d.outputState === 'OBS_WEBSOCKET_OUTPUT_STOPPED', { since });
  const stopped = await server.waitForBroadcast((b) => !b.recording.active && !b.replayBuffer.active);
  assert.equal(stopped.recording.since, null);
  client.close();
});

test('hosts that do not answer: nothing listening, a peer that accepts and stays silent; the desk goes on', async () => {
  const closedPort = await freePort();
  const server = keep(await Server.start({ obs: { enabled: true, host: '127.0.0.1', port: closedPort } }));
  let state = await server.waitForBroadcast((b) => b.link.state === 'unreachable');
  assert.equal(state.link.words, NOT_RUNNING);
  assert.equal((await server.fetch('POST', '/api/broadcast/scene?name=Game')).status, 503);
  assert.equal((await server.fetch('POST', '/api/broadcast/replay')).status, 503);

  // A peer that takes the connection and never answers the handshake.
  const sockets = [];
  const silent = net.createServer((socket) => sockets.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  keep({ dispose: () => { sockets.forEach((s) => s.destroy()); return new Promise((resolve) => silent.close(resolve)); } });
  await server.setOBS({ enabled: true, host: '127.0.0.1', port: silent.address().port });
  state = await server.waitForBroadcast((b) => b.port === silent.address().port && /does not answer/.test(b.link.words));
  assert.equal(state.link.state, 'unreachable');
  assert.match(state.link.words, /does not answer/);
  // The desk answers at once all the while.
  assert.equal((await server.fetch('GET', '/api/health')).status, 200);

  await server.setOBS({ enabled: false, host: '127.0.0.1', port: closedPort });
  state = await server.waitForBroadcast((b) => b.link.state === 'off');
  assert.equal(state.enabled, false);
});
