// The members of the show state that run the show's flow: one contract for
// the controller, the overlay and the tools that set them. Each reader
// returns what to draw and `problems`, the faults it found (for the
// overlay's debug panel): a member of the wrong shape counts as absent, an
// entry of the wrong shape is left out, and nothing here throws.
//
// At the top of the state:
// - `scene`: one of SCENES; absent or unknown, "game".
// - `timers`: name -> {label, mode: "countdown" | "countup" | "until",
//   durationMs, untilEpochMs, startedAtEpochMs, elapsedMs, running, endText,
//   endScene}. A running timer has run `elapsedMs` plus the time since
//   `startedAtEpochMs` on the server's clock, so it needs nobody to tick it.
// - `upNext`: [{p1, p2, round, format}], each player {name, team,
//   teamImage, memberImage, standingImage, handle, pronouns}.
// - `sponsors`: {images: [files of logo/], seconds, visible, inGame}.
// - `lowerThirds`: {items: [{id, line1, line2, image, seconds}], onAir:
//   {id, since, until} | null}.
// Every time is Unix milliseconds on the server's clock.

import { readFormat } from './match-members.js';

export const SCENES = ['starting', 'game', 'casters', 'break', 'victory', 'ending'];
export const DEFAULT_SCENE = 'game';
export const TIMER_MODES = ['countdown', 'countup', 'until'];
export const MAIN_TIMER = 'main';
export const MAX_TIMER_MS = 24 * 60 * 60 * 1000;
export const UP_NEXT_PLAYER = ['name', 'team', 'teamImage', 'memberImage', 'standingImage', 'handle', 'pronouns'];
export const LOWER_THIRD_TEXTS = ['id', 'line1', 'line2', 'image'];
export const SPONSOR_SECONDS = 10;
export const MIN_SPONSOR_SECONDS = 2;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';
const shown = (value) => {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 40 ? `${text.slice(0, 39)}…` : text;
};
const isTime = (value) => Number.isFinite(value) && value >= 0;

// The scene to draw: the pinned one (a page's `?scene=`) when it is one,
// else the state's.
export function readScene(state, pinned = null) {
  const problems = [];
  if (pinned !== null && pinned !== undefined) {
    if (SCENES.includes(pinned)) return { scene: pinned, pinned: true, problems };
    problems.push(`?scene=${shown(pinned)}: not a scene, the state's drawn`);
  }
  const scene = state?.scene;
  if (scene === undefined || scene === null) return { scene: DEFAULT_SCENE, pinned: false, problems };
  if (!SCENES.includes(scene)) {
    problems.push(`scene: ${shown(scene)}, drawn as "${DEFAULT_SCENE}"`);
    return { scene: DEFAULT_SCENE, pinned: false, problems };
  }
  return { scene, pinned: false, problems };
}

// One timer as drawn, or null (with the fault in `problems`) when it is
// broken: a mode not known, a length below 0 or over 24 h, a countdown to a
// time that is not there.
function readTimer(name, timer, problems) {
  const where = `timers/${name}`;
  if (!isObject(timer)) {
    problems.push(`${where}: ${shown(timer)}`);
    return null;
  }
  const fault = (member) => {
    problems.push(`${where}/${member}: ${shown(timer[member])}, hidden`);
    return null;
  };
  if (!TIMER_MODES.includes(timer.mode)) return fault('mode');
  const durationMs = timer.durationMs ?? 0;
  if (!Number.isFinite(durationMs) || durationMs < 0 || durationMs > MAX_TIMER_MS) return fault('durationMs');
  const elapsedMs = timer.elapsedMs ?? 0;
  if (!Number.isFinite(elapsedMs) || elapsedMs < 0 || elapsedMs > MAX_TIMER_MS * 2) return fault('elapsedMs');
  const running = timer.running === true;
  if (timer.running !== undefined && typeof timer.running !== 'boolean') return fault('running');
  const startedAt = timer.startedAtEpochMs ?? null;
  if (running && !isTime(startedAt)) return fault('startedAtEpochMs');
  const untilAt = timer.untilEpochMs ?? null;
  if (timer.mode === 'until' && !isTime(untilAt)) return fault('untilEpochMs');
  for (const member of ['label', 'endText', 'endScene']) {
    if (timer[member] !== undefined && !isText(timer[member])) problems.push(`${where}/${member}: ${shown(timer[member])}`);
  }
  return {
    name,
    label: isText(timer.label) ? timer.label : '',
    mode: timer.mode,
    durationMs,
    untilEpochMs: untilAt,
    startedAtEpochMs: running ? startedAt : null,
    elapsedMs,
    running,
    endText: isText(timer.endText) ? timer.endText : '',
    endScene: isText(timer.endScene) && SCENES.includes(timer.endScene) ? timer.endScene : '',
  };
}

// The state's timers that can be drawn, by name, and the faults of the
// others.
export function readTimers(state) {
  const problems = [];
  const timers = new Map();
  const all = state?.timers;
  if (all !== undefined && all !== null && !isObject(all)) problems.push(`timers: ${shown(all)}`);
  if (isObject(all)) {
    for (const [name, timer] of Object.entries(all)) {
      const read = readTimer(name, timer, problems);
      if (read !== null) timers.set(name, read);
    }
  }
  return { timers, problems };
}

// How long a timer has run at `serverNow`.
export function timerRun(timer, serverNow) {
  const since = timer.running ? Math.max(0, serverNow - timer.startedAtEpochMs) : 0;
  return timer.elapsedMs + since;
}

// "MM:SS" under an hour, "H:MM:SS" from an hour. A count down shows a
// second until it has all gone (rounded up), a count up once it is all
// there (rounded down), so a countdown reads 00:00 exactly at its end.
export function formatTimer(ms, mode = 'countdown') {
  const whole = Math.max(0, ms);
  const seconds = mode === 'countup' ? Math.floor(whole / 1000) : Math.ceil(whole / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// What a timer shows at `serverNow`: the time (ms) it shows, its text and
// whether it has ended (a count down at 0).
export function timerShown(timer, serverNow) {
  let ms;
  if (timer.mode === 'countup') {
    ms = timerRun(timer, serverNow);
  } else if (timer.mode === 'until') {
    ms = timer.running ? timer.untilEpochMs - serverNow : timer.durationMs - timer.elapsedMs;
  } else {
    ms = timer.durationMs - timerRun(timer, serverNow);
  }
  ms = Math.max(0, ms);
  const ended = timer.mode !== 'countup' && ms === 0;
  const text = ended && timer.endText !== '' ? timer.endText : formatTimer(ms, timer.mode);
  return { ms, text, ended };
}

function readPlayer(player, where, problems) {
  if (!isObject(player)) {
    problems.push(`${where}: ${shown(player)}`);
    return null;
  }
  const read = {};
  for (const member of UP_NEXT_PLAYER) {
    const value = player[member];
    if (value !== undefined && value !== null && !isText(value)) {
      problems.push(`${where}/${member}: ${shown(value)}`);
      return null;
    }
    read[member] = isText(value) ? value : '';
  }
  return read;
}

// The matches up next that can be drawn, in order.
export function readUpNext(state) {
  const problems = [];
  const matches = [];
  const list = state?.upNext;
  if (list !== undefined && list !== null && !Array.isArray(list)) problems.push(`upNext: ${shown(list)}`);
  if (Array.isArray(list)) {
    list.forEach((entry, at) => {
      const where = `upNext/${at}`;
      if (!isObject(entry)) {
        problems.push(`${where}: ${shown(entry)}`);
        return;
      }
      const p1 = readPlayer(entry.p1, `${where}/p1`, problems);
      const p2 = readPlayer(entry.p2, `${where}/p2`, problems);
      if (p1 === null || p2 === null) return;
      if (entry.round !== undefined && entry.round !== null && !isText(entry.round)) problems.push(`${where}/round: ${shown(entry.round)}`);
      const format = readFormat(entry.format);
      if (format === null && entry.format !== undefined && entry.format !== null) problems.push(`${where}/format: ${shown(entry.format)}`);
      matches.push({ at, p1, p2, round: isText(entry.round) ? entry.round.trim() : '', format });
    });
  }
  return { matches, problems };
}

// The sponsors as drawn: the images (files of logo/), the seconds each
// stays, whether they show on the scenes that show sponsors, and in a
// corner of the game scene.
export function readSponsors(state) {
  const problems = [];
  const sponsors = state?.sponsors;
  const read = { images: [], seconds: SPONSOR_SECONDS, visible: false, inGame: false, problems };
  if (sponsors === undefined || sponsors === null) return read;
  if (!isObject(sponsors)) {
    problems.push(`sponsors: ${shown(sponsors)}`);
    return read;
  }
  if (Array.isArray(sponsors.images)) {
    sponsors.images.forEach((image, at) => {
      if (isText(image) && image !== '') read.images.push(image);
      else problems.push(`sponsors/images/${at}: ${shown(image)}`);
    });
  } else if (sponsors.images !== undefined) {
    problems.push(`sponsors/images: ${shown(sponsors.images)}`);
  }
  if (sponsors.seconds !== undefined) {
    if (Number.isFinite(sponsors.seconds) && sponsors.seconds > 0) read.seconds = Math.max(MIN_SPONSOR_SECONDS, sponsors.seconds);
    else problems.push(`sponsors/seconds: ${shown(sponsors.seconds)}`);
  }
  read.visible = sponsors.visible === true;
  read.inGame = sponsors.inGame === true;
  return read;
}

// Which sponsor image shows at `serverNow`, and for how many ms more: the
// same on every page.
export function sponsorIndex(sponsors, serverNow) {
  const count = sponsors.images.length;
  if (count === 0) return { index: -1, next: Infinity };
  const period = sponsors.seconds * 1000;
  return { index: Math.floor(serverNow / period) % count, next: period - (serverNow % period) };
}

// The lower thirds: the items that can be drawn, in order, and the one on
// air ({id, since, until}; until null for one that stays), or null.
export function readLowerThirds(state) {
  const problems = [];
  const items = [];
  let onAir = null;
  const thirds = state?.lowerThirds;
  if (thirds === undefined || thirds === null) return { items, onAir, problems };
  if (!isObject(thirds)) {
    problems.push(`lowerThirds: ${shown(thirds)}`);
    return { items, onAir, problems };
  }
  if (Array.isArray(thirds.items)) {
    thirds.items.forEach((item, at) => {
      const where = `lowerThirds/items/${at}`;
      if (!isObject(item)) {
        problems.push(`${where}: ${shown(item)}`);
        return;
      }
      const bad = LOWER_THIRD_TEXTS.find((member) => item[member] !== undefined && item[member] !== null && !isText(item[member]));
      if (bad !== undefined || !isText(item.id) || item.id === '') {
        problems.push(`${where}/${bad ?? 'id'}: ${shown(item[bad ?? 'id'])}`);
        return;
      }
      const seconds = item.seconds ?? null;
      if (seconds !== null && !(Number.isFinite(seconds) && seconds > 0)) {
        problems.push(`${where}/seconds: ${shown(seconds)}`);
        return;
      }
      const text = (member) => (isText(item[member]) ? item[member] : '');
      items.push({ id: item.id, line1: text('line1'), line2: text('line2'), image: text('image'), seconds });
    });
  } else if (thirds.items !== undefined) {
    problems.push(`lowerThirds/items: ${shown(thirds.items)}`);
  }
  const air = thirds.onAir;
  if (air !== undefined && air !== null) {
    const until = air?.until ?? null;
    if (!isObject(air) || !isText(air.id) || !isTime(air.since) || (until !== null && !isTime(until))) {
      problems.push(`lowerThirds/onAir: ${shown(air)}`);
    } else if (!items.some((item) => item.id === air.id)) {
      problems.push(`lowerThirds/onAir/id: ${shown(air.id)} is no item`);
    } else {
      onAir = { id: air.id, since: air.since, until };
    }
  }
  return { items, onAir, problems };
}

// The item on air at `serverNow`, with its since and until; null when none
// is, or when its time is up (before the server's change to say so).
export function lowerThirdOnAir(lowerThirds, serverNow) {
  const { onAir, items } = lowerThirds;
  if (onAir === null) return null;
  if (onAir.until !== null && serverNow >= onAir.until) return null;
  const item = items.find((entry) => entry.id === onAir.id);
  return item === undefined ? null : { ...item, since: onAir.since, until: onAir.until };
}
