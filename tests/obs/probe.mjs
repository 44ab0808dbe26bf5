// Probes real OBS Studio through obs-websocket 5 and prints what it answers:
// the handshake, the requests the desk will use, their failures, the events
// and the subscription bits they need, recording and the replay buffer,
// streaming to a local RTMP listener (ffmpeg), a quit while recording, a
// restart in the same home, authentication off, and timings. A tool for
// whoever writes the server's client, not a test: it asserts little and
// reports much. Run it with `tests/obs/run probe.mjs`.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { freePort } from '../browser/harness.mjs';
import { Obs } from './obs.mjs';
import { ObsClient, Subscription } from './client.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const PASSWORD = 'pä$$ wörd=;#"\\ 🎬';

function show(title, value) {
  console.log(`\n## ${title}`);
  if (value !== undefined) console.log(typeof value === 'string' ? value : JSON.stringify(value, null, 1).replace(/\n\s*/g, ' '));
}

// The answer to a request as OBS gave it, without the request's mirrors.
async function ask(client, type, data) {
  const started = performance.now();
  const answer = await client.send(type, data);
  const { requestStatus, responseData } = answer;
  show(`${type} ${data ? JSON.stringify(data) : ''} (${(performance.now() - started).toFixed(1)} ms)`, { requestStatus, responseData });
  return answer;
}

// What the connection attempt ends in: Identified, or the close code.
async function attempt(url, options) {
  try {
    const client = await ObsClient.connect(url, options);
    await client.close();
    return { identified: client.identified };
  } catch (error) {
    return { closeCode: error.closeCode, closeReason: error.closeReason, message: error.message };
  }
}

async function sampleIdle(obs, seconds) {
  const before = obs.usage();
  await sleep(seconds * 1000);
  const after = obs.usage();
  return { cpuPercentOfOneCore: (((after.cpuMs - before.cpuMs) / (seconds * 1000)) * 100).toFixed(1), rssMiB: (after.rssKiB / 1024).toFixed(0) };
}

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(1)}, median ${sorted[sorted.length >> 1].toFixed(1)}, max ${sorted.at(-1).toFixed(1)}`;
}

// When the answer to SetCurrentProgramScene and the events of the switch
// arrive, over `count` switches at random moments.
async function switchTimes(client, count) {
  const times = { answer: [], SceneTransitionStarted: [], SceneTransitionVideoEnded: [], CurrentProgramSceneChanged: [] };
  let eventFirst = 0;
  for (let i = 0; i < count; i++) {
    const sceneName = i % 2 ? 'Casters' : 'Game';
    const since = client.events.length;
    const sent = performance.now();
    const answer = await client.send('SetCurrentProgramScene', { sceneName });
    times.answer.push(answer.receivedAt - sent);
    for (const type of ['SceneTransitionStarted', 'SceneTransitionVideoEnded', 'CurrentProgramSceneChanged']) {
      const event = await client.waitForEvent(type, () => true, { since });
      times[type].push(event.receivedAt - sent);
      if (type === 'CurrentProgramSceneChanged' && event.receivedAt < answer.receivedAt) eventFirst++;
    }
    await sleep(100 + Math.random() * 100);
  }
  return { ...Object.fromEntries(Object.entries(times).map(([key, values]) => [key, spread(values)])), changedBeforeTheAnswer: `${eventFirst} of ${count}` };
}

const obs = await Obs.start({ password: PASSWORD });
try {
  show('started: ms from spawn to the WebSocket upgrade answered', obs.startedIn.toFixed(0));
  show('windows after start', await obs.windows());
  await sleep(2000);
  show('idle, no client, over 5 s', await sampleIdle(obs, 5));

  show('wrong password', await attempt(obs.url, { password: 'wrong' }));
  show('no authentication sent', await attempt(obs.url, { timeout: 3000 }));
  show('rpcVersion 2 asked for', await attempt(obs.url, { password: PASSWORD, rpcVersion: 2 }));
  show('nothing listening on the port', await attempt(`ws://127.0.0.1:${await freePort()}`));

  const subscriptions = Subscription.All | Subscription.InputActiveStateChanged | Subscription.InputShowStateChanged;
  const client = await ObsClient.connect(obs.url, { password: PASSWORD, eventSubscriptions: subscriptions });
  show('Hello', client.hello);
  show('Identified', client.identified);
  show('idle, one client subscribed to All | InputActiveStateChanged | InputShowStateChanged, over 5 s', await sampleIdle(obs, 5));

  const version = (await client.call('GetVersion'));
  delete version.availableRequests;
  show('GetVersion (availableRequests left out)', version);
  await ask(client, 'GetSceneList');
  await ask(client, 'GetSceneItemList', { sceneName: 'Game' });
  await ask(client, 'GetSceneItemList', { sceneName: 'Overlay Layer' });
  await ask(client, 'GetInputList');
  await ask(client, 'GetInputSettings', { inputName: 'Overlay' });
  await ask(client, 'GetSourceActive', { sourceName: 'Overlay' });
  await ask(client, 'GetCurrentSceneTransition');

  // Program changes and what they set off.
  for (const scene of ['Game', 'Break', 'Casters']) {
    const since = client.events.length;
    const sent = performance.now();
    const answer = await client.send('SetCurrentProgramScene', { sceneName: scene });
    await client.waitForEvent('CurrentProgramSceneChanged', (data) => data.sceneName === scene, { since });
    await sleep(300);
    const timeline = [
      { at: answer.receivedAt, type: `(the answer: ${answer.requestStatus.code})` },
      ...client.events.slice(since).map((event) => ({ at: event.receivedAt, type: event.eventType, intent: event.eventIntent, data: event.eventData })),
    ].sort((a, b) => a.at - b.at);
    show(`SetCurrentProgramScene ${scene}: what arrived in the 300 ms after it, in order (ms from the request)`, timeline.map((entry) => ({ ...entry, at: (entry.at - sent).toFixed(1) })));
    await ask(client, 'GetSourceActive', { sourceName: 'Overlay' });
  }
  show('40 switches between Game and Casters (ms from the request)', await switchTimes(client, 40));
  await ask(client, 'SetCurrentProgramScene', { sceneName: 'No Such Scene' });
  await ask(client, 'SetCurrentProgramScene', {});
  await ask(client, 'SetCurrentProgramScene', { sceneName: 42 });
  await ask(client, 'GetInputSettings', { inputName: 'No Such Input' });
  await ask(client, 'NoSuchRequest');

  // Showing the hidden overlay in Break, on program.
  await client.call('SetCurrentProgramScene', { sceneName: 'Break' });
  await sleep(500);
  await ask(client, 'GetSourceActive', { sourceName: 'Overlay' });
  const { sceneItemId } = await client.call('GetSceneItemId', { sceneName: 'Break', sourceName: 'Overlay' });
  let since = client.events.length;
  await ask(client, 'SetSceneItemEnabled', { sceneName: 'Break', sceneItemId, sceneItemEnabled: true });
  await client.waitForEvent('SceneItemEnableStateChanged', () => true, { since });
  await sleep(300);
  show('events after SetSceneItemEnabled', client.events.slice(since).map(({ eventType, eventIntent, eventData }) => ({ eventType, eventIntent, eventData })));
  await ask(client, 'GetSourceActive', { sourceName: 'Overlay' });
  await client.call('SetSceneItemEnabled', { sceneName: 'Break', sceneItemId, sceneItemEnabled: false });

  // Streaming, to a local RTMP listener.
  await ask(client, 'GetStreamStatus');
  const rtmpPort = await freePort();
  const ffmpeg = spawn('ffmpeg', ['-loglevel', 'error', '-listen', '1', '-f', 'flv', '-i', `rtmp://127.0.0.1:${rtmpPort}/live/test`, '-c', 'copy', '-f', 'null', '-'], { stdio: 'ignore' });
  await sleep(500);
  await ask(client, 'SetStreamServiceSettings', { streamServiceType: 'rtmp_custom', streamServiceSettings: { server: `rtmp://127.0.0.1:${rtmpPort}/live`, key: 'test' } });
  since = client.events.length;
  await ask(client, 'StartStream');
  await client.waitForEvent('StreamStateChanged', (data) => data.outputActive, { since, timeout: 15000 }).catch((error) => show('stream', error.message));
  await sleep(2000);
  await ask(client, 'GetStreamStatus');
  await ask(client, 'StopStream');
  await client.waitForEvent('StreamStateChanged', (data) => data.outputState === 'OBS_WEBSOCKET_OUTPUT_STOPPED', { since, timeout: 15000 }).catch((error) => show('stream', error.message));
  show('StreamStateChanged events', client.events.slice(since).filter((event) => event.eventType === 'StreamStateChanged').map((event) => event.eventData));
  ffmpeg.kill('SIGTERM');

  // Recording.
  await ask(client, 'GetRecordStatus');
  await ask(client, 'GetRecordDirectory');
  since = client.events.length;
  await ask(client, 'StartRecord');
  await client.waitForEvent('RecordStateChanged', (data) => data.outputActive, { since });
  await sleep(2000);
  await ask(client, 'GetRecordStatus');
  await ask(client, 'StartRecord');
  await ask(client, 'StopRecord');
  await client.waitForEvent('RecordStateChanged', (data) => data.outputState === 'OBS_WEBSOCKET_OUTPUT_STOPPED', { since });
  show('RecordStateChanged events', client.events.slice(since).filter((event) => event.eventType === 'RecordStateChanged').map((event) => event.eventData));
  show('recordings folder', fs.readdirSync(obs.recordings).map((name) => `${name} ${fs.statSync(path.join(obs.recordings, name)).size} bytes`));

  // The replay buffer.
  await ask(client, 'GetReplayBufferStatus');
  await ask(client, 'SaveReplayBuffer');
  await ask(client, 'GetLastReplayBufferReplay');
  since = client.events.length;
  await ask(client, 'StartReplayBuffer');
  await client.waitForEvent('ReplayBufferStateChanged', (data) => data.outputActive, { since });
  await sleep(3000);
  await ask(client, 'SaveReplayBuffer');
  const saved = await client.waitForEvent('ReplayBufferSaved', () => true, { since });
  show('ReplayBufferSaved', saved.eventData);
  await ask(client, 'GetLastReplayBufferReplay');
  await ask(client, 'StopReplayBuffer');
  await client.waitForEvent('ReplayBufferStateChanged', (data) => data.outputState === 'OBS_WEBSOCKET_OUTPUT_STOPPED', { since });
  show('ReplayBufferStateChanged events', client.events.slice(since).filter((event) => event.eventType === 'ReplayBufferStateChanged').map((event) => event.eventData));
  show('recordings folder', fs.readdirSync(obs.recordings).map((name) => `${name} ${fs.statSync(path.join(obs.recordings, name)).size} bytes`));

  // Quit while recording, with a client connected: what the client sees.
  await client.call('SetCurrentProgramScene', { sceneName: 'Casters' });
  await client.call('StartRecord');
  await client.waitForEvent('RecordStateChanged', (data) => data.outputActive, { since: client.events.length });
  await sleep(1000);
  since = client.events.length;
  const savedBefore = fs.statSync(obs.collectionFile).mtimeMs;
  const quitStarted = performance.now();
  await obs.quit();
  show(`quit while recording: OBS ended in ${(performance.now() - quitStarted).toFixed(0)} ms with ${obs.process.exitCode}; collection saved: ${fs.statSync(obs.collectionFile).mtimeMs > savedBefore}`);
  await sleep(200);
  show('the client saw', { events: client.events.slice(since).map(({ eventType, eventData }) => ({ eventType, eventData })), closed: client.closed });
  show('recordings folder', fs.readdirSync(obs.recordings).map((name) => `${name} ${fs.statSync(path.join(obs.recordings, name)).size} bytes`));

  // A second start in the same home.
  await obs.run();
  show(`second start: ${obs.startedIn.toFixed(0)} ms; windows`, await obs.windows());
  const again = await ObsClient.connect(obs.url, { password: PASSWORD });
  await ask(again, 'GetCurrentProgramScene');
  await again.close();

  // Ended by a signal, then started again.
  const unsaved = fs.statSync(obs.collectionFile).mtimeMs;
  obs.process.kill('SIGTERM');
  await obs.exited;
  show(`SIGTERM: OBS ended with ${obs.process.exitCode ?? obs.process.signalCode}; collection saved: ${fs.statSync(obs.collectionFile).mtimeMs > unsaved}`);
  await obs.run();
  await sleep(1500);
  show(`start after SIGTERM: ${obs.startedIn.toFixed(0)} ms; windows`, await obs.windows());
  const watcher = await ObsClient.connect(obs.url, { password: PASSWORD });
  obs.process.kill('SIGKILL');
  await obs.exited;
  await sleep(200);
  show('SIGKILL: a connected client saw', watcher.closed);
  await obs.run();
  await sleep(1500);
  show(`start after SIGKILL: ${obs.startedIn.toFixed(0)} ms; windows`, await obs.windows());

  // A second OBS in the same namespace and display, without --multi.
  const second = spawn('obs', [], { env: obs.environment(), stdio: 'ignore' });
  await sleep(4000);
  show('a second OBS without --multi: windows', await obs.windows());
  second.kill('SIGKILL');
  await once(second, 'exit');
} finally {
  await obs.dispose();
}

// Authentication off.
const open = await Obs.start({ password: null });
try {
  const client = await ObsClient.connect(open.url);
  show('authentication off: Hello', client.hello);
  await client.close();
} finally {
  await open.dispose();
}
