// The stinger files as the server lists them, and the choice that the state
// holds in configTab.stingerImage: mode "single" plays the one file `file`
// (an image, or a .webm video), mode "folder" plays the frames of the
// subfolder `folder` in name order at `fps` frames a second. `muted` keeps a
// video silent; `coverMs` is when a frames or video stinger covers the whole
// frame, from its start.

import { getJSON } from './connection.js';

// The frame rates an operator may choose; a folder plays at 30 otherwise.
export const FRAME_RATES = [24, 25, 30, 50, 60];
export const DEFAULT_FRAME_RATE = 30;

// A single image slides in, holds and slides out; it covers the frame once
// its slide in ends (at once when animations are off).
export const SINGLE_IN_MS = 450;
export const SINGLE_HOLD_MS = 900;
export const SINGLE_OUT_MS = 450;

export async function listStingerImages() {
  const listing = await getJSON('/api/images/stinger');
  return {
    baseUrl: typeof listing.baseUrl === 'string' ? listing.baseUrl : '/imgs/stinger/',
    files: stringsOf(listing.files),
    rootFiles: stringsOf(listing.rootFiles),
    directories: stringsOf(listing.directories),
  };
}

function stringsOf(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
}

// Whether a listed file is a video stinger rather than an image.
export function isVideo(path) {
  return /\.webm$/i.test(path);
}

// The files a single stinger can be: the root files first, then the others.
export function singleChoices(listing) {
  return [...new Set([...listing.rootFiles, ...listing.files])];
}

// The frames directly inside `folder`, in the listing's order: its images.
export function framesOf(listing, folder) {
  const prefix = `${folder}/`;
  return listing.files.filter((f) => f.startsWith(prefix) && !f.slice(prefix.length).includes('/') && !isVideo(f));
}

// The URL of a listed path: the listing's base followed by the path, each
// segment escaped, and the folder's version when one is known, so that an
// image replaced under the same name is fetched anew.
export function imageURL(listing, path, version = '') {
  const url = listing.baseUrl + path.split('/').map(encodeURIComponent).join('/');
  return version === '' ? url : `${url}?v=${encodeURIComponent(version)}`;
}

export function stingerChoice(state) {
  const choice = state?.configTab?.stingerImage;
  const text = (v) => (typeof v === 'string' ? v : '');
  return {
    mode: choice?.mode === 'folder' ? 'folder' : 'single',
    file: text(choice?.file),
    folder: text(choice?.folder),
    // As the state holds them: stingerTiming reads them.
    fps: choice?.fps,
    coverMs: choice?.coverMs,
    muted: choice?.muted === true,
  };
}

// What the stinger is: "frames" (a folder), "video" or "image" (a single file).
export function stingerKind(choice) {
  if (choice.mode === 'folder') return 'frames';
  return isVideo(choice.file) ? 'video' : 'image';
}

// How a playback of `choice` runs: its frame rate (frames), its length and
// the moment it covers the frame, in ms from its start, and what was wrong
// with the choice's settings, each { fault, value }. `frames` is the
// folder's frame count, `durationMs` the video's length (NaN when not known),
// `animate` whether the overlay animates.
//
// A frame rate that is none of FRAME_RATES plays as 30; a cover point that is
// not a number of ms within the stinger plays at half its length. Unset, they
// are 30 and half the length without a fault. A single image's cover point is
// the end of its slide in: its own setting plays no part.
export function stingerTiming(choice, { frames = 0, durationMs = NaN, animate = true } = {}) {
  const kind = stingerKind(choice);
  const faults = [];
  const unset = (value) => value === undefined || value === null;
  if (kind === 'image') {
    return { kind, fps: null, lengthMs: SINGLE_IN_MS + SINGLE_HOLD_MS + SINGLE_OUT_MS, coverMs: animate ? SINGLE_IN_MS : 0, faults };
  }
  let fps = null;
  let lengthMs = durationMs;
  if (kind === 'frames') {
    fps = FRAME_RATES.includes(choice.fps) ? choice.fps : DEFAULT_FRAME_RATE;
    if (!unset(choice.fps) && fps !== choice.fps) faults.push({ fault: 'fps', value: choice.fps });
    lengthMs = (frames * 1000) / fps;
  }
  const known = Number.isFinite(lengthMs);
  const set = choice.coverMs;
  const fits = typeof set === 'number' && Number.isFinite(set) && set >= 0 && (!known || set <= lengthMs);
  let coverMs = fits ? set : known ? lengthMs / 2 : null;
  if (!unset(set) && !fits) faults.push({ fault: 'coverMs', value: set });
  // A video that does not say how long it is covers at its end.
  if (coverMs === null) faults.push({ fault: 'duration', value: null });
  if (coverMs !== null) coverMs = Math.round(coverMs);
  return { kind, fps, lengthMs: known ? lengthMs : null, coverMs, faults };
}
