// What the desk does with OBS, against the real OBS and the real server in
// one loopback-only namespace: the tally of the overlay's input through
// program changes, a nested scene and a hidden item; show scenes switching
// OBS's scene with a cut at the stinger's cover point (with the figures of
// how far OBS's switch lands from it); the chapters of a recording; and the
// overlay's own on-air report.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { Obs, OVERLAY_INPUT } from './obs.mjs';
import { ObsClient } from './client.mjs';
import { Server } from './server.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

function tallyOf(broadcast) {
  return (broadcast.tally ?? []).find((entry) => entry.input === OVERLAY_INPUT);
}

// A WebSocket client of the server that joins as an overlay.
async function joinAsOverlay(server) {
  const socket = new WebSocket(`ws://127.0.0.1:${server.port}/ws?client=overlay&name=obs-test`);
  socket.messages = [];
  socket.addEventListener('message', (event) => socket.messages.push(JSON.parse(event.data)));
  await new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', () => reject(new Error('the overlay could not join')), { once: true });
  });
  socket.sendMessage = (type, payload) => socket.send(JSON.stringify({ type, payload }));
  return socket;
}

async function waitFor(what, probe, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} did not come`);
    await sleep(25);
  }
}

async function showScene(server, name, stinger) {
  const answer = await server.fetch('POST', `/api/scene?name=${name}&stinger=${stinger ? 'on' : 'off'}`);
  assert.equal(answer.status, 200, answer.text);
  const state = (await server.fetch('GET', '/api/state')).json;
  return (state.data ?? state).stingerRequestId;
}

test('the desk and OBS: tally through nested scenes, the cut at the cover point, chapters of a recording', async () => {
  const password = 'desk pässword';
  const obs = await Obs.start({ password });
  cleanups.push(() => obs.dispose());
  const server = await Server.start({
    obs: {
      enabled: true,
      host: '127.0.0.1',
      port: obs.port,
      scenes: { starting: 'Starting', game: 'Game', casters: 'Casters', break: 'Break' },
      overlayInputs: [OVERLAY_INPUT],
    },
  });
  cleanups.push(() => server.dispose());
  assert.equal((await server.fetch('PUT', '/api/broadcast/password', password)).status, 200);
  await server.waitForBroadcast((b) => b.link.state === 'connected', { what: 'the link' });
  const client = await ObsClient.connect(obs.url, { password, eventSubscriptions: 2047 });
  cleanups.push(() => client.close());

  // The tally: the picked input, the scenes that show it (nested ones too),
  // on air as the program changes.
  let broadcast = await server.waitForBroadcast((b) => tallyOf(b)?.scenes.length > 0, { what: 'the tally' });
  assert.deepEqual(tallyOf(broadcast), {
    input: OVERLAY_INPUT,
    found: 'picked',
    onAir: false,
    visible: false,
    scenes: ['Game', 'Casters', 'Overlay Layer'],
  });
  const onAirIn = [];
  for (const [scene, onAir] of [['Game', true], ['Casters', true], ['Break', false], ['Starting', false], ['Overlay Layer', true]]) {
    assert.equal((await server.fetch('POST', `/api/broadcast/scene?name=${encodeURIComponent(scene)}`)).status, 200);
    broadcast = await server.waitForBroadcast((b) => b.programScene === scene && tallyOf(b).onAir === onAir, {
      what: `the tally on ${scene}`,
    });
    onAirIn.push(`${scene}: ${tallyOf(broadcast).onAir ? 'on air' : 'off air'}`);
  }
  // The item hidden in Break, shown: on air there too.
  await client.call('SetCurrentProgramScene', { sceneName: 'Break' });
  await server.waitForBroadcast((b) => b.programScene === 'Break' && !tallyOf(b).onAir, { what: 'Break off air' });
  const { sceneItemId } = await client.call('GetSceneItemId', { sceneName: 'Break', sourceName: OVERLAY_INPUT });
  await client.call('SetSceneItemEnabled', { sceneName: 'Break', sceneItemId, sceneItemEnabled: true });
  broadcast = await server.waitForBroadcast((b) => tallyOf(b).onAir && tallyOf(b).visible, { what: 'Break on air' });
  assert.deepEqual(tallyOf(broadcast).scenes, ['Game', 'Casters', 'Break', 'Overlay Layer']);
  await client.call('SetSceneItemEnabled', { sceneName: 'Break', sceneItemId, sceneItemEnabled: false });
  await server.waitForBroadcast((b) => !tallyOf(b).onAir && tallyOf(b).scenes.length === 3, { what: 'hidden again' });
  onAirIn.push('Break, item shown: on air');
  console.log(`tally: ${onAirIn.join('; ')}`);

  // A recording begins a chapter list.
  await server.fetch('POST', '/api/scene?name=starting&stinger=off');
  await client.call('StartRecord');
  const chapters = await waitFor('the chapter list', async () => {
    const list = (await server.fetch('GET', '/api/chapters')).json;
    return list.by === 'record' ? list : null;
  });
  assert.deepEqual(chapters.items, [{ at: 0, title: 'Starting soon' }]);

  // Show scenes with the stinger: OBS waits for the cover, then cuts; the
  // operator's transition (a fade) comes back after.
  await client.call('SetCurrentSceneTransition', { transitionName: 'Fade' });
  const overlay = await joinAsOverlay(server);
  cleanups.push(() => overlay.close());
  const figures = [];
  const sequence = ['game', 'casters', 'break', 'game', 'starting', 'game', 'casters', 'break'];
  const obsNames = { starting: 'Starting', game: 'Game', casters: 'Casters', break: 'Break' };
  for (const scene of sequence) {
    const since = client.events.length;
    const requestId = await showScene(server, scene, true);
    // Until the cover, OBS stays; its transition is the cut by then.
    await sleep(150);
    assert.notEqual((await client.call('GetCurrentProgramScene')).currentProgramSceneName, obsNames[scene]);
    assert.equal((await client.call('GetCurrentSceneTransition')).transitionKind, 'cut_transition');
    overlay.sendMessage('stinger:cover', { requestId });
    broadcast = await server.waitForBroadcast(
      (b) => b.lastSwitch?.obsScene === obsNames[scene] && b.lastSwitch.eventAt && b.lastSwitch.answeredAt,
      { what: `the switch to ${obsNames[scene]}` },
    );
    const started = await client.waitForEvent('SceneTransitionStarted', () => true, { since });
    assert.equal(started.eventData.transitionName, 'Cut');
    const s = broadcast.lastSwitch;
    assert.equal(s.error, null);
    figures.push({ answer: s.answeredAt - s.coverAt, event: s.eventAt - s.coverAt, sent: s.requestedAt - s.coverAt });
    await waitFor('the fade back', async () => (await client.call('GetCurrentSceneTransition')).transitionName === 'Fade');
    await sleep(100 + Math.random() * 150);
  }
  const summary = (key) => {
    const values = figures.map((f) => f[key]).sort((a, b) => a - b);
    return `min ${values[0]}, median ${values[Math.floor(values.length / 2)]}, max ${values.at(-1)}`;
  };
  console.log(`cut after the cover report (ms, server clock, ${figures.length} switches): ` +
    `request sent ${summary('sent')} | answer ${summary('answer')} | CurrentProgramSceneChanged ${summary('event')}`);
  for (const f of figures) assert.ok(f.answer >= 0 && f.event >= 0 && f.sent >= 0, JSON.stringify(f));

  // Without the stinger: at once.
  await showScene(server, 'casters', false);
  await server.waitForBroadcast((b) => b.programScene === 'Casters', { what: 'Casters at once' });

  // The chapters of what happened, as JSON and as text.
  const list = (await server.fetch('GET', '/api/chapters')).json;
  const titles = list.items.map((item) => item.title);
  assert.deepEqual(titles, ['Starting soon', 'Game', 'Casters', 'Be right back', 'Game', 'Starting soon', 'Game', 'Casters', 'Be right back', 'Casters']);
  for (let i = 1; i < list.items.length; i++) assert.ok(list.items[i].at >= list.items[i - 1].at);
  const text = (await server.fetch('GET', '/api/chapters?format=text')).text;
  assert.match(text, /^00:00 Starting soon\n00:0\d Game\n/);
  assert.equal(text.trim().split('\n').length, titles.length);
  const stopped = client.events.length;
  await client.call('StopRecord');
  await client.waitForEvent('RecordStateChanged', (d) => d.outputState === 'OBS_WEBSOCKET_OUTPUT_STOPPED', { since: stopped });
  await showScene(server, 'game', false);
  await server.waitForBroadcast((b) => b.programScene === 'Game', { what: 'Game after the recording' });
  assert.equal((await server.fetch('GET', '/api/chapters')).json.items.length, titles.length);

  // The overlay's own report, in the client list.
  overlay.sendMessage('overlay:on-air', { active: true, visible: true });
  await waitFor('onAir in the client list', async () => {
    const clients = (await server.fetch('GET', '/api/clients')).json.clients;
    return clients.find((c) => c.kind === 'overlay' && c.onAir === true);
  });

  await obs.quit();
  assert.equal(obs.process.exitCode, 0);
});
