// The chosen stinger along its length in the Stinger panel: a strip of its
// frames (a folder's images, a video's pictures at even times, or a single
// image) with the cover point marked on it. Where the cover point is the
// operator's to set, a click on the strip sets it there.

import { SINGLE_HOLD_MS, SINGLE_IN_MS, SINGLE_OUT_MS } from '/shared/stinger-images.js';

const CELLS = 8;

export class StingerTimeline {
  // `onPick(ms)`: the operator clicked the strip at `ms` from the start.
  constructor({ onPick }) {
    this.root = document.getElementById('stinger-timeline');
    this.strip = document.getElementById('stinger-strip');
    this.marker = document.getElementById('stinger-marker');
    this.label = document.getElementById('stinger-marker-label');
    this.length = null;
    this.step = 1;
    this.key = '';
    this.turn = 0;
    this.videoCells = new Map(); // URL -> canvases of the video's pictures
    this.root.addEventListener('click', (event) => {
      if (this.root.dataset.editable !== 'true' || !(this.length > 0)) return;
      const box = this.strip.getBoundingClientRect();
      const at = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)) * this.length;
      // Frames start at whole steps: the cover point is the start of one.
      onPick(Math.min(this.length, Math.round(Math.floor(at / this.step) * this.step)));
    });
  }

  // Draws the strip of `source` ({ kind: 'frames', urls } | { kind: 'video',
  // url } | { kind: 'image', url }) once per source, and the marker at
  // `coverMs` of `lengthMs` (none while the length is not known). `step`:
  // the length of one frame, to which a click is rounded.
  show(source, { lengthMs, coverMs, editable, label, step = 1 }) {
    const key = JSON.stringify(source);
    if (key !== this.key) {
      this.key = key;
      this.fill(source);
    }
    this.length = lengthMs;
    this.step = step;
    this.root.dataset.editable = String(editable);
    const known = Number.isFinite(lengthMs) && lengthMs > 0 && Number.isFinite(coverMs);
    this.marker.hidden = !known;
    if (known) {
      const fraction = Math.min(1, Math.max(0, coverMs / lengthMs));
      this.marker.style.left = `${fraction * 100}%`;
      this.marker.dataset.side = fraction > 0.75 ? 'end' : 'start';
    }
    this.label.textContent = label;
  }

  fill(source) {
    const turn = ++this.turn;
    if (source.kind === 'frames') {
      const picks = evenly(source.urls.length, CELLS);
      this.strip.replaceChildren(...picks.map((index) => cell(imageOf(source.urls[index]))));
    } else if (source.kind === 'image') {
      // The image where its slide puts it at the middle of each cell's stretch.
      const length = SINGLE_IN_MS + SINGLE_HOLD_MS + SINGLE_OUT_MS;
      this.strip.replaceChildren(
        ...Array.from({ length: CELLS }, (_, i) => {
          const image = imageOf(source.url);
          image.style.transform = `translateX(${slideAt(((i + 0.5) / CELLS) * length) * 100}%)`;
          return cell(image);
        }),
      );
    } else {
      const canvases = Array.from({ length: CELLS }, () => document.createElement('canvas'));
      this.strip.replaceChildren(...canvases.map(cell));
      this.drawVideo(source.url, canvases, turn);
    }
  }

  // Pictures of the video at the middle of each cell's stretch, one seek at
  // a time; a later source stops the work.
  async drawVideo(url, canvases, turn) {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    video.src = url;
    try {
      await event(video, 'loadeddata');
      const duration = video.duration;
      if (!Number.isFinite(duration)) return;
      for (let i = 0; i < canvases.length && turn === this.turn; i += 1) {
        video.currentTime = ((i + 0.5) / canvases.length) * duration;
        await event(video, 'seeked');
        if (turn !== this.turn) break;
        const canvas = canvases[i];
        canvas.width = 160;
        canvas.height = Math.max(1, Math.round((160 * video.videoHeight) / Math.max(1, video.videoWidth)));
        canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
        canvas.parentElement?.classList.add('drawn');
      }
    } catch {
      // The strip stays empty; the panel says that the video cannot be read.
    } finally {
      video.removeAttribute('src');
      video.load();
    }
  }
}

// Where a single image is `ms` into its playback, as a fraction of the
// stage's width: in from the right, held, out to the left.
function slideAt(ms) {
  const ease = (x) => x * x * (3 - 2 * x);
  if (ms < SINGLE_IN_MS) return 1 - ease(ms / SINGLE_IN_MS);
  if (ms < SINGLE_IN_MS + SINGLE_HOLD_MS) return 0;
  return -ease(Math.min(1, (ms - SINGLE_IN_MS - SINGLE_HOLD_MS) / SINGLE_OUT_MS));
}

// `cells` indexes spread evenly over `count` items, first and last included.
function evenly(count, cells) {
  if (count <= cells) return Array.from({ length: count }, (_, i) => i);
  return Array.from({ length: cells }, (_, i) => Math.round((i * (count - 1)) / (cells - 1)));
}

function imageOf(url) {
  const image = document.createElement('img');
  image.alt = '';
  image.decoding = 'async';
  image.src = url;
  return image;
}

function cell(content) {
  const element = document.createElement('span');
  element.className = 'timeline-cell';
  element.append(content);
  return element;
}

function event(target, name) {
  return new Promise((resolve, reject) => {
    target.addEventListener(name, resolve, { once: true });
    target.addEventListener('error', () => reject(new Error('media error')), { once: true });
  });
}
