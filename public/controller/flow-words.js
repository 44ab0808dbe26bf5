// The History view's words for changes of the show's flow: the scene
// ("scene: break, with the stinger"), the timers' actions ("timer main:
// paused at 04:12", "started", "resumed", "reset", "+1:00", "until 19:30",
// "ended") and settings, up next ("up next loaded: Aki vs Ben"), the lower
// thirds ("lower third on air: Mika") and the sponsors. A timer's words
// need more than its patch says (what it showed): they come from the flow
// as it was on both sides of the change (history-versions.js); without it,
// the edits are told one by one as any other member's.

import { readLowerThirds, readSponsors, readTimers, SCENES, timerShown } from '/shared/flow-members.js';
import { sameJSON } from './history-versions.js';
import { DEFAULT_TIMER, formatDuration, itemText, localTime, matchTitle, signedLength } from './flow-text.js';

const SHOWN_ITEMS = 3;

const isUnder = (edit, member) => edit.path === `/${member}` || edit.path.startsWith(`/${member}/`);

// The words of the flow's edits in `list` that it can tell, in the order of
// the members; each edit told is added to `used`. `change`: the history's
// entry ({by, client, time}); `flow`: {before, after} or null.
export function describeFlow(list, used, t, change, flow, shown) {
  const parts = [];
  const touched = (member) => list.filter((edit) => !used.has(edit) && isUnder(edit, member));
  const take = (edits) => {
    for (const edit of edits) used.add(edit);
  };

  const scene = touched('scene');
  if (scene.length > 0) {
    const after = scene[scene.length - 1].after;
    const name = sceneWord(after, t, shown);
    const stinger = list.find((edit) => edit.path === '/stingerRequestId' && !used.has(edit));
    parts.push(t(stinger ? 'history.sceneStinger' : 'history.scene', { scene: name }));
    take(scene);
    if (stinger) take([stinger]);
  }

  const timers = touched('timers');
  if (timers.length > 0 && flow !== null) {
    for (const name of changedTimers(flow)) parts.push(timerWords(name, flow, change, t));
    take(timers);
  }

  const upNext = touched('upNext');
  if (upNext.length > 0) {
    // Loading the next match: the scoreboard's members in the same change.
    const scoreboard = list.filter((edit) => isUnder(edit, 'tarv'));
    if (change.by === 'action' && scoreboard.length > 0) {
      const first = flow?.before?.upNext?.[0] ?? upNext.find((edit) => edit.path === '/upNext/0')?.before;
      parts.push(t('history.upNextLoaded', { match: matchTitle(first, t) }));
      take(scoreboard);
      take(upNext);
    } else if (flow !== null) {
      const matches = Array.isArray(flow.after.upNext) ? flow.after.upNext : [];
      parts.push(t('history.upNext', { list: listed(matches.map((match) => matchTitle(match, t)), t) }));
      take(upNext);
    }
  }

  const thirds = touched('lowerThirds');
  if (thirds.length > 0 && flow !== null) {
    parts.push(...lowerThirdWords(flow, t));
    take(thirds);
  }

  const sponsors = touched('sponsors');
  if (sponsors.length > 0 && flow !== null) {
    parts.push(...sponsorWords(flow, t));
    take(sponsors);
  }
  return parts;
}

function sceneWord(value, t, shown) {
  return SCENES.includes(value) ? t(`scene.${value}`).toLowerCase() : value === undefined ? t('scene.game').toLowerCase() : shown(value);
}

function listed(words, t) {
  if (words.length === 0) return t('history.none');
  const some = words.slice(0, SHOWN_ITEMS).join(', ');
  return words.length > SHOWN_ITEMS ? `${some}, …` : some;
}

function objectOf(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// The names of the timers that differ on the two sides.
function changedTimers({ before, after }) {
  const was = objectOf(before.timers);
  const now = objectOf(after.timers);
  return [...new Set([...Object.keys(was), ...Object.keys(now)])].filter((name) => !sameJSON(was[name], now[name]));
}

function readTimer(timers, name) {
  return readTimers({ timers: { [name]: objectOf(timers)[name] } }).timers.get(name) ?? null;
}

// What happened to the timer `name`: an action's words, else its settings'.
function timerWords(name, { before, after }, change, t) {
  const stored = objectOf(before.timers)[name];
  // An action on "main" before it was in the state made it as the default.
  const was = stored === undefined ? (change.by === 'action' ? readTimer({ [name]: DEFAULT_TIMER }, name) : null) : readTimer(before.timers, name);
  const now = readTimer(after.timers, name);
  if (objectOf(after.timers)[name] === undefined) return t('history.timerRemoved', { name });
  if (now === null) return t('history.timerBroken', { name });
  const at = Number.isFinite(change.time) ? change.time : Date.now();
  const words = (key, values = {}) => t(key, { name, ...values });
  const shownAt = (timer) => timerShown(timer, at);
  if (was !== null) {
    const untilMoved = now.mode === 'until' && now.running && (was.mode !== 'until' || was.untilEpochMs !== now.untilEpochMs || !was.running);
    if (untilMoved) return words('history.timerUntil', { time: localTime(now.untilEpochMs) });
    const restarted = now.running && now.elapsedMs === 0 && (!was.running || was.startedAtEpochMs !== now.startedAtEpochMs);
    // What it showed as it started, and as it stood when it was resumed.
    if (restarted) return words('history.timerStarted', { time: timerShown(now, now.startedAtEpochMs).text });
    if (!was.running && now.running) return words('history.timerResumed', { time: shownAt(was).text });
    if (was.running && !now.running) {
      if (now.elapsedMs === 0) return words('history.timerReset');
      if (shownAt(now).ended) return words('history.timerEnded');
      return words('history.timerPaused', { time: shownAt(now).text });
    }
    if (!now.running && now.elapsedMs === 0 && was.elapsedMs > 0) return words('history.timerReset');
    if (change.by === 'action') {
      const by = shownAt(now).ms - shownAt(was).ms;
      if (by !== 0) return words('history.timerAdded', { by: signedLength(by) });
    }
  }
  return timerSettingWords(name, was, now, t);
}

function timerSettingWords(name, was, now, t) {
  if (was === null) {
    const what = [now.label, t(`timer.mode.${now.mode}`), now.mode === 'until' ? '' : formatDuration(now.durationMs)];
    return t('history.timerMade', { name, what: what.filter((text) => text !== '').join(', ') });
  }
  const parts = [];
  const scene = (value) => (value === '' ? t('timer.endSceneNone') : t(`scene.${value}`));
  const members = [
    ['label', (value) => (value === '' ? t('history.none') : value)],
    ['mode', (value) => t(`timer.mode.${value}`)],
    ['durationMs', formatDuration],
    ['endText', (value) => (value === '' ? t('history.none') : value)],
    ['endScene', scene],
  ];
  for (const [member, word] of members) {
    if (was[member] !== now[member]) parts.push(t(`history.timer.${member}`, { name, from: word(was[member]), to: word(now[member]) }));
  }
  return parts.length > 0 ? parts.join(t('history.separator')) : t('history.timerChanged', { name });
}

function lowerThirdWords({ before, after }, t) {
  const was = readLowerThirds({ lowerThirds: before.lowerThirds });
  const now = readLowerThirds({ lowerThirds: after.lowerThirds });
  const text = (thirds, id) => {
    const item = thirds.items.find((entry) => entry.id === id);
    return item ? itemText(item) || t('lt.untitled') : id;
  };
  const parts = [];
  const wasId = was.onAir?.id ?? null;
  const nowId = now.onAir?.id ?? null;
  const itemsChanged = !sameJSON(was.items, now.items);
  if (nowId !== null && (nowId !== wasId || was.onAir?.since !== now.onAir?.since)) parts.push(t('history.ltOn', { text: text(now, nowId) }));
  else if (nowId === null && wasId !== null) parts.push(t('history.ltOff', { text: text(was, wasId) }));
  if (itemsChanged) parts.push(t('history.ltItems', { list: listed(now.items.map((item) => itemText(item) || t('lt.untitled')), t) }));
  return parts.length > 0 ? parts : [t('history.ltChanged')];
}

function sponsorWords({ before, after }, t) {
  const was = readSponsors({ sponsors: before.sponsors });
  const now = readSponsors({ sponsors: after.sponsors });
  const parts = [];
  if (!sameJSON(was.images, now.images)) parts.push(t('history.sponsorImages', { list: listed(now.images, t) }));
  if (was.seconds !== now.seconds) parts.push(t('history.sponsorSeconds', { n: now.seconds }));
  if (was.visible !== now.visible) parts.push(t(now.visible ? 'history.sponsorsShown' : 'history.sponsorsHidden'));
  if (was.inGame !== now.inGame) parts.push(t(now.inGame ? 'history.sponsorsInGame' : 'history.sponsorsNotInGame'));
  return parts.length > 0 ? parts : [t('history.sponsorsChanged')];
}
