// The show's flow in words and figures as the controller shows them and
// reads them back: the timer that the server makes when there is none,
// lengths ("05:00", typed as "5" or "4:30"), times of day, a match ("Aki vs
// Ben") and a lower third ("Mika — @mika_cast"). Plain values, no page.

import { MAX_TIMER_MS } from '/shared/flow-members.js';

const MINUTE_MS = 60 * 1000;

// The timer that the server's actions make when the state has none by that
// name: five minutes down.
export const DEFAULT_TIMER = {
  label: '',
  mode: 'countdown',
  durationMs: 5 * MINUTE_MS,
  untilEpochMs: null,
  startedAtEpochMs: null,
  elapsedMs: 0,
  running: false,
  endText: '',
  endScene: '',
};

const textOf = (value) => (typeof value === 'string' ? value : '');
const two = (n) => String(n).padStart(2, '0');

// A length typed as "5" (minutes), "4:30", "1:15:00" or "90s", in ms; null
// for anything else or more than 24 hours.
export function parseDuration(text) {
  const typed = text.trim();
  let ms = null;
  const seconds = /^(\d+)\s*s$/i.exec(typed);
  const clock = /^(?:(\d+):)?(\d+):(\d{1,2})$/.exec(typed);
  if (seconds) {
    ms = Number(seconds[1]) * 1000;
  } else if (/^\d+$/.test(typed)) {
    ms = Number(typed) * MINUTE_MS;
  } else if (clock && Number(clock[3]) < 60 && (clock[1] === undefined || Number(clock[2]) < 60)) {
    ms = ((Number(clock[1] ?? 0) * 60 + Number(clock[2])) * 60 + Number(clock[3])) * 1000;
  }
  return ms !== null && ms <= MAX_TIMER_MS ? ms : null;
}

// A length as the duration field shows it: "05:00", "1:30:00".
export function formatDuration(ms) {
  const seconds = Math.round(ms / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(seconds % 60)}` : `${two(m)}:${two(seconds % 60)}`;
}

// A time of the server's clock as "HH:MM" of this page's time zone.
export function localTime(epochMs) {
  const date = new Date(epochMs);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

// A change of length: "+1:00", "−0:30", "+1:00:00".
export function signedLength(ms) {
  const seconds = Math.round(Math.abs(ms) / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const text = h > 0 ? `${h}:${two(m)}:${two(seconds % 60)}` : `${m}:${two(seconds % 60)}`;
  return `${ms < 0 ? '−' : '+'}${text}`;
}

// "Aki vs Ben", with the words of `t`.
export function matchTitle(match, t) {
  const name = (player, side) => {
    const text = textOf(player?.name).trim();
    return text === '' ? `P${side}` : text;
  };
  return t('upNext.versus', { p1: name(match?.p1, 1), p2: name(match?.p2, 2) });
}

// The lines of an item as one: "Mika — @mika_cast".
export function itemText(item) {
  return [textOf(item?.line1), textOf(item?.line2)].filter((text) => text.trim() !== '').join(' — ');
}

