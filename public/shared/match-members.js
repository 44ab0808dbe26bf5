// The members of the show state that tell the match: one contract for the
// controller, the overlay and the tools that set them.
//
// In `tarv[0]`: `round` and `phase` (text), `format` ({"type": "bestOf" |
// "firstTo", "games": 1-99}), and per player N `pLosersN` (true: the "[L]"
// marker), `pHandleN` and `pPronounsN` (text). At the top of the state:
// `casters` (up to four {"name","handle","pronouns","image"}, `image` a file
// of data/imgs/member/), `castersVisible` and `event` ({"name"}). A member
// that is absent counts as empty or hidden; one of the wrong shape counts as
// absent and is named in `problems`, for the overlay's debug panel.

export const MAX_CASTERS = 4;
export const MAX_GAMES = 99;
export const FORMAT_TYPES = ['bestOf', 'firstTo'];
export const CASTER_MEMBERS = ['name', 'handle', 'pronouns', 'image'];

// How long each of the team name and the handle stays on screen when a
// player has both.
export const ALTERNATION_MS = 6000;

// Which of two things to show now, 0 or 1, and how many ms until that
// changes: every page computes it from the same clock, so they flip at once.
export function alternation(period = ALTERNATION_MS, now = Date.now()) {
  return { turn: Math.floor(now / period) % 2, next: period - (now % period) };
}

// The players' row `tarv[0]` of the state, or {} when it has none.
export function playersRow(state) {
  const tarv = state?.tarv;
  const row = Array.isArray(tarv) ? tarv[0] : undefined;
  return row !== null && typeof row === 'object' && !Array.isArray(row) ? row : {};
}

// `format` as {type, games, wins}, or null for no format (absent, null, or of
// the wrong shape). `wins`: what takes the set.
export function readFormat(format) {
  if (format === null || typeof format !== 'object' || Array.isArray(format)) return null;
  const { type, games } = format;
  if (!FORMAT_TYPES.includes(type) || !Number.isInteger(games) || games < 1 || games > MAX_GAMES) return null;
  return { type, games, wins: type === 'bestOf' ? Math.floor(games / 2) + 1 : games };
}

const isText = (value) => typeof value === 'string';
const shown = (value) => {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 40 ? `${text.slice(0, 39)}…` : text;
};

// A caster as drawn: each member as text ("" for absent or of the wrong
// type), or null when the entry is no object.
function readCaster(entry, at, problems) {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
    problems.push(`casters/${at}: ${shown(entry)}`);
    return null;
  }
  const caster = {};
  let bad = false;
  for (const member of CASTER_MEMBERS) {
    const value = entry[member];
    if (value !== undefined && !isText(value)) {
      problems.push(`casters/${at}/${member}: ${shown(value)}`);
      bad = true;
    }
    caster[member] = isText(value) ? value : '';
  }
  // A caster with a member of the wrong type is not drawn at all.
  return bad ? null : caster;
}

// Everything of the match that the state holds, as the overlay draws it.
export function readMatch(state) {
  const problems = [];
  const row = playersRow(state);
  const text = (holder, member, where) => {
    const value = holder?.[member];
    if (value !== undefined && value !== null && !isText(value)) problems.push(`${where}: ${shown(value)}`);
    return isText(value) ? value.trim() : '';
  };
  const round = text(row, 'round', 'round');
  const phase = text(row, 'phase', 'phase');
  const format = readFormat(row.format);
  if (format === null && row.format !== undefined && row.format !== null) problems.push(`format: ${shown(row.format)}`);
  const players = [1, 2].map((side) => {
    const losers = row[`pLosers${side}`];
    if (losers !== undefined && typeof losers !== 'boolean') problems.push(`pLosers${side}: ${shown(losers)}`);
    return {
      losers: losers === true,
      handle: text(row, `pHandle${side}`, `pHandle${side}`),
      pronouns: text(row, `pPronouns${side}`, `pPronouns${side}`),
    };
  });
  let casters = [];
  const list = state?.casters;
  if (list !== undefined && list !== null && !Array.isArray(list)) problems.push(`casters: ${shown(list)}`);
  if (Array.isArray(list)) {
    if (list.length > MAX_CASTERS) problems.push(`casters: ${list.length}, the first ${MAX_CASTERS} drawn`);
    casters = list.slice(0, MAX_CASTERS).map((entry, at) => readCaster(entry, at, problems));
  }
  const visible = state?.castersVisible;
  if (visible !== undefined && typeof visible !== 'boolean') problems.push(`castersVisible: ${shown(visible)}`);
  const event = state?.event;
  if (event !== undefined && event !== null && (typeof event !== 'object' || Array.isArray(event))) problems.push(`event: ${shown(event)}`);
  return {
    round,
    phase,
    format,
    players,
    casters,
    castersVisible: visible === true,
    eventName: event !== null && typeof event === 'object' && !Array.isArray(event) ? text(event, 'name', 'event/name') : '',
    problems,
  };
}

// A score as a number: absent or not a finite number counts as 0.
export function scoreOf(row, side) {
  const score = row?.[`pScore${side}`];
  return Number.isFinite(score) ? score : 0;
}

// The set's state: `winner` the side that has the wins (0 for none), and
// per side whether it is one game from the set (never when the set is over,
// nor in a set of one game).
export function setState(row) {
  const format = readFormat(row?.format);
  const scores = [scoreOf(row, 1), scoreOf(row, 2)];
  if (format === null) return { format, scores, winner: 0, matchPoint: [false, false] };
  const winner = scores[0] >= format.wins ? 1 : scores[1] >= format.wins ? 2 : 0;
  const matchPoint = scores.map((score) => winner === 0 && format.wins > 1 && score === format.wins - 1);
  return { format, scores, winner, matchPoint };
}
