// The tournament's words in a language: the presets of the round and phase
// fields, "Best of 5" and "First to 3", what names a grand final, and the
// operator's own words of data/csv/rounds.csv. No page here, so Node runs it
// as it is.

import { t } from './i18n.js';

const ROUNDS_SHOWN = 5; // winners and losers rounds 1 to this
const POOLS = 'ABCDEFGH';
const TOPS = [8, 16, 32, 64];
// The operator's file holds at most this many words; lines beyond are left.
const MAX_WORDS = 5000;
const MAX_WORD_LENGTH = 120;

// The round presets in `language`: the usual rounds of double and single
// elimination, then casual and exhibition.
export function roundPresets(language) {
  const words = [];
  for (let n = 1; n <= ROUNDS_SHOWN; n += 1) words.push(t(language, 'round.winners', { n }));
  words.push(...['winnersQuarterFinal', 'winnersSemiFinal', 'winnersFinal'].map((key) => t(language, `round.${key}`)));
  for (let n = 1; n <= ROUNDS_SHOWN; n += 1) words.push(t(language, 'round.losers', { n }));
  words.push(...['losersQuarterFinal', 'losersSemiFinal', 'losersFinal'].map((key) => t(language, `round.${key}`)));
  words.push(...['grandFinal', 'grandFinalReset'].map((key) => t(language, `round.${key}`)));
  for (let n = 1; n <= ROUNDS_SHOWN; n += 1) words.push(t(language, 'round.round', { n }));
  words.push(...['quarterFinal', 'semiFinal', 'final', 'casual', 'exhibition'].map((key) => t(language, `round.${key}`)));
  return words;
}

// The phase presets in `language`: top 8 to 64, then pools A to H.
export function phasePresets(language) {
  return [...TOPS.map((n) => t(language, 'phase.top', { n })), ...[...POOLS].map((x) => t(language, 'phase.pool', { x }))];
}

// `format` ({type, games} as readFormat gives it) in words, "" for none.
export function formatText(format, language) {
  if (format === null) return '';
  return t(language, format.type === 'bestOf' ? 'format.bestOf' : 'format.firstTo', { n: format.games });
}

// Whether `round` names a grand final (in either language, any case) and
// not its reset.
export function isGrandFinal(round) {
  const text = round.toLowerCase();
  return /grand\s*-?\s*finals?|グランドファイナル|グラファイ/.test(text) && !isGrandFinalReset(round);
}

export function isGrandFinalReset(round) {
  return /reset|リセット/.test(round.toLowerCase());
}

// The words of data/csv/rounds.csv: one a line, the whole line, trimmed; a
// line that starts with a quote is read as a CSV field (as a spreadsheet
// writes a word that holds a comma or a quote). A leading BOM, CRLF or CR
// line ends, empty lines, lines with invalid UTF-8 (decoded as U+FFFD) or
// control characters, lines too long and repeats are left out.
export function readRoundWords(text) {
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const seen = new Set();
  const words = [];
  for (const line of body.split(/\r\n|\r|\n/)) {
    if (words.length >= MAX_WORDS) break;
    const word = firstField(line).trim();
    // eslint-disable-next-line no-control-regex
    if (word === '' || word.length > MAX_WORD_LENGTH || /[\u0000-\u001f\u007f\ufffd]/.test(word)) continue;
    const key = word.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    words.push(word);
  }
  return words;
}

function firstField(line) {
  if (!line.startsWith('"')) return line;
  let field = '';
  for (let i = 1; i < line.length; i += 1) {
    if (line[i] === '"' && line[i + 1] === '"') {
      field += '"';
      i += 1;
    } else if (line[i] === '"') {
      return field;
    } else {
      field += line[i];
    }
  }
  return field;
}

// The suggestions for `typed` among `words` (the operator's first, then the
// presets): those that start with it, then those that hold it, case aside;
// all of them for an empty field. At most `limit`.
export function suggest(words, typed, limit = 40) {
  const wanted = typed.trim().toLowerCase();
  const starts = [];
  const inside = [];
  const seen = new Set();
  for (const word of words) {
    const key = word.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const at = key.indexOf(wanted);
    if (at === 0) starts.push(word);
    else if (at > 0) inside.push(word);
  }
  return [...starts, ...inside].slice(0, limit);
}
