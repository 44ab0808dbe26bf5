// The History view's words for changes of the match: the round, phase and
// format ("round: Winners Final → Grand Final"), a player's "[L]", handle
// and pronouns ("player 2 marked [L]"), the event's name, the casters
// ("casters shown") and the grand final's reset, told as one.

import { readFormat } from '/shared/match-members.js';
import { isGrandFinalReset } from '/shared/tournament-words.js';

// The grand final's reset: the round becomes the reset and the scores 0 in
// one change. Its edits are added to `used`; returns its words or null.
export function describeReset(list, used, t) {
  const at = (path) => list.find((edit) => edit.path === path);
  const round = at('/tarv/0/round');
  const scores = [at('/tarv/0/pScore1'), at('/tarv/0/pScore2')];
  const losers = [at('/tarv/0/pLosers1'), at('/tarv/0/pLosers2')];
  if (!round || typeof round.after !== 'string' || !isGrandFinalReset(round.after)) return null;
  // A score already at 0 or a side marked already is not in the patch.
  if (!scores.some((edit) => edit && edit.after === 0) || scores.some((edit) => edit && edit.after !== 0)) return null;
  for (const edit of [round, ...scores, ...losers]) if (edit) used.add(edit);
  return t('history.gfReset');
}

// The words of one edit of a match member, or null for another member.
export function describeMatchEdit({ path, before, after }, t, shown) {
  const field = /^\/tarv\/0\/(round|phase|format)$/.exec(path);
  if (field) {
    const text = field[1] === 'format' ? (value) => formatWords(value, t, shown) : (value) => (value === '' || value === undefined ? t('history.none') : shown(value));
    return t(`history.${field[1]}`, { from: text(before), to: text(after) });
  }
  const player = /^\/tarv\/0\/p(Losers|Handle|Pronouns)([12])$/.exec(path);
  if (player) {
    if (player[1] === 'Losers') return t(after === true ? 'history.losersOn' : 'history.losersOff', { n: player[2] });
    return t(`history.${player[1].toLowerCase()}`, { n: player[2], from: shown(before), to: shown(after) });
  }
  if (path === '/castersVisible') return t(after === true ? 'history.castersShown' : 'history.castersHidden');
  if (path === '/event' || path === '/event/name') {
    const name = (value) => (path === '/event' ? value?.name : value);
    return t('history.event', { from: shown(name(before)), to: shown(name(after)) });
  }
  if (path === '/casters') {
    const names = Array.isArray(after) ? after.map((caster) => caster?.name).filter((name) => typeof name === 'string' && name !== '') : [];
    return t('history.casters', { names: names.length > 0 ? names.join(', ') : t('history.none') });
  }
  const caster = /^\/casters\/(\d+|-)(?:\/(\w+))?$/.exec(path);
  if (caster) {
    const n = caster[1] === '-' ? '+' : String(Number(caster[1]) + 1);
    const text = (value) => (caster[2] ? shown(value) : value && typeof value === 'object' ? shown(value.name ?? '') : shown(value));
    return t('history.caster', { n, from: text(before), to: text(after) });
  }
  return null;
}

function formatWords(value, t, shown) {
  if (value === undefined || value === null) return t('history.none');
  const format = readFormat(value);
  if (format === null) return shown(value);
  return t(format.type === 'bestOf' ? 'format.bestOf' : 'format.firstTo', { n: format.games });
}
