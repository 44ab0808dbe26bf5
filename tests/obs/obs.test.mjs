// OBS Studio itself, headless, as the fixture runs it: its WebSocket server
// answers the SHA-256 challenge and turns a wrong password away, lists the
// test's scenes and switches them, and OBS quits on Ctrl+Q having saved, so
// that it starts again in the same home with no dialog and the scene it had.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, test } from 'node:test';
import { Obs, SCENES } from './obs.mjs';
import { ObsClient } from './client.mjs';

const running = new Set();
after(() => Promise.all([...running].map((obs) => obs.dispose())));

async function start(options) {
  const obs = await Obs.start(options);
  running.add(obs);
  return obs;
}

function sceneNames(list) {
  // OBS lists its scenes bottom first: its own list shows the highest
  // sceneIndex on top.
  return [...list.scenes].sort((a, b) => b.sceneIndex - a.sceneIndex).map((scene) => scene.sceneName);
}

test('with a password: authenticates, lists and switches scenes, quits having saved, starts again as it was', async () => {
  const password = 'pä$$ wörd=;#"\\ 🎬';
  const obs = await start({ password });
  assert.deepEqual(await obs.dialogs(), []);

  await assert.rejects(ObsClient.connect(obs.url, { password: 'wrong' }), { closeCode: 4009 });
  await assert.rejects(ObsClient.connect(obs.url), { closeCode: 4009 });

  const client = await ObsClient.connect(obs.url, { password });
  assert.equal(client.hello.rpcVersion, 1);
  assert.ok(client.hello.authentication.salt && client.hello.authentication.challenge);
  const version = await client.call('GetVersion');
  assert.equal(version.obsVersion, '29.0.2');
  assert.match(version.obsWebSocketVersion, /^5\./);

  const list = await client.call('GetSceneList');
  assert.deepEqual(sceneNames(list), SCENES);
  assert.equal(list.currentProgramSceneName, 'Starting');
  // The event may come before the answer or after it.
  const since = client.events.length;
  await client.call('SetCurrentProgramScene', { sceneName: 'Game' });
  await client.waitForEvent('CurrentProgramSceneChanged', (data) => data.sceneName === 'Game', { since });
  await assert.rejects(client.call('SetCurrentProgramScene', { sceneName: 'No Such Scene' }), { code: 600 });

  await obs.quit();
  assert.equal(obs.process.exitCode, 0);
  assert.equal(JSON.parse(fs.readFileSync(obs.collectionFile, 'utf8')).current_program_scene, 'Game');
  await client.waitForEvent('ExitStarted', () => true, { since: 0 });
  assert.equal(client.closed.code, 1001);

  await obs.run();
  assert.deepEqual(await obs.dialogs(), []);
  const again = await ObsClient.connect(obs.url, { password });
  assert.equal((await again.call('GetCurrentProgramScene')).currentProgramSceneName, 'Game');
  await again.close();
  await obs.quit();
  assert.equal(obs.process.exitCode, 0);
});

test('without authentication: Hello asks for none, and a client identifies without it', async () => {
  const obs = await start({ password: null });
  const client = await ObsClient.connect(obs.url);
  assert.equal(client.hello.authentication, undefined);
  assert.deepEqual(sceneNames(await client.call('GetSceneList')), SCENES);
  await client.close();
  await obs.quit();
  assert.equal(obs.process.exitCode, 0);
});
