// The stinger: the chosen single image, wiped across the stage, or a folder's
// frames drawn in order at a steady rate on requestAnimationFrame. Images are
// fetched and decoded ahead of time, so the first playback does not stutter;
// when data/imgs/stinger changes, the chosen images are fetched and decoded
// again before a playback uses them.

import { framesOf, imageURL, listStingerImages, stingerChoice } from '/shared/stinger-images.js';

const FRAME_RATE = 30;
const SINGLE_IN_MS = 450;
const SINGLE_HOLD_MS = 900;
const SINGLE_OUT_MS = 450;

export class Stinger {
  constructor() {
    this.layer = document.getElementById('stinger');
    this.image = document.getElementById('stinger-image');
    this.canvas = document.getElementById('stinger-frames');
    this.context = this.canvas.getContext('2d');
    this.listing = null;
    this.images = new Map(); // URL -> Promise of a decoded image, or of null
    this.version = ''; // of data/imgs/stinger, as the server last announced it
    this.choiceKey = '';
    this.playing = null;
  }

  // Called with every state: reads the listing again when the choice changes
  // and starts loading the images it needs.
  async prepare(state) {
    const choice = stingerChoice(state);
    const key = JSON.stringify(choice);
    if (key === this.choiceKey && this.listing !== null) return;
    this.choiceKey = key;
    await this.refreshListing();
    for (const url of this.urlsOf(choice)) this.load(url);
  }

  // The folder changed: a new listing, and the chosen images under their new
  // URLs. A playback under way keeps the images it started with.
  async refresh(state, version) {
    this.version = version;
    await this.refreshListing();
    const urls = this.urlsOf(stingerChoice(state));
    for (const url of this.images.keys()) {
      if (!urls.includes(url)) this.images.delete(url);
    }
    await Promise.all(urls.map((url) => this.load(url)));
  }

  async refreshListing() {
    try {
      this.listing = await listStingerImages();
    } catch {
      // Keep the last listing: the overlay never shows an error on air.
    }
  }

  urlsOf(choice) {
    const listing = this.listing ?? { baseUrl: '/imgs/stinger/', files: [], rootFiles: [], directories: [] };
    if (choice.mode === 'folder') {
      return choice.folder === '' ? [] : framesOf(listing, choice.folder).map((f) => imageURL(listing, f, this.version));
    }
    return choice.file === '' ? [] : [imageURL(listing, choice.file, this.version)];
  }

  load(url) {
    let promise = this.images.get(url);
    if (!promise) {
      const image = new Image();
      image.decoding = 'async';
      image.src = url;
      promise = image.decode().then(
        () => image,
        () => null,
      );
      this.images.set(url, promise);
    }
    return promise;
  }

  async play(state, animate) {
    const choice = stingerChoice(state);
    let urls = this.urlsOf(choice);
    if (urls.length === 0 || choice.mode === 'folder') {
      await this.refreshListing();
      urls = this.urlsOf(choice);
    }
    const images = (await Promise.all(urls.map((url) => this.load(url)))).filter((image) => image !== null);
    if (images.length === 0) return;
    this.stop();
    const run = { cancelled: false };
    this.playing = run;
    this.layer.dataset.playing = 'true';
    try {
      if (choice.mode === 'folder') await this.playFrames(images, run);
      else await this.playSingle(images[0], animate, run);
    } catch (error) {
      // A newer request cancelled this run's slide (its `finished` rejects
      // with AbortError) and has taken the stage over.
      if (error?.name !== 'AbortError') throw error;
    } finally {
      if (this.playing === run) {
        this.layer.dataset.playing = 'false';
        this.playing = null;
      }
    }
  }

  stop() {
    if (this.playing) this.playing.cancelled = true;
    for (const animation of this.layer.getAnimations({ subtree: true })) animation.cancel();
    this.image.style.opacity = '0';
    this.canvas.style.opacity = '0';
  }

  async playSingle(image, animate, run) {
    this.image.src = image.src;
    this.image.style.opacity = '1';
    const timing = (duration) => ({ duration: animate ? duration : 0, easing: 'cubic-bezier(.7,0,.3,1)', fill: 'forwards' });
    await this.image.animate([{ transform: 'translateX(100%)' }, { transform: 'none' }], timing(SINGLE_IN_MS)).finished;
    await wait(SINGLE_HOLD_MS + (animate ? 0 : SINGLE_IN_MS + SINGLE_OUT_MS));
    if (run.cancelled) return;
    await this.image.animate([{ transform: 'none' }, { transform: 'translateX(-100%)' }], timing(SINGLE_OUT_MS)).finished;
    this.image.style.opacity = '0';
    this.image.getAnimations().forEach((a) => a.cancel());
  }

  // One frame per 1/FRAME_RATE s of the clock, whatever the display's rate;
  // a late display drops frames rather than slowing the sequence down.
  playFrames(images, run) {
    const { canvas, context } = this;
    this.canvas.style.opacity = '1';
    this.canvas.dataset.frames = String(images.length);
    return new Promise((resolve) => {
      let start = null;
      let shown = -1;
      const tick = (now) => {
        if (run.cancelled) return resolve();
        start ??= now;
        const last = images.length - 1;
        // The last frame is always shown, however late the display is.
        const index = Math.min(Math.floor(((now - start) * FRAME_RATE) / 1000), shown === last ? images.length : last);
        if (index >= images.length) {
          context.clearRect(0, 0, canvas.width, canvas.height);
          this.canvas.style.opacity = '0';
          return resolve();
        }
        if (index !== shown) {
          shown = index;
          this.canvas.dataset.frame = String(index);
          context.clearRect(0, 0, canvas.width, canvas.height);
          drawCover(context, images[index], canvas.width, canvas.height);
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }
}

function drawCover(context, image, width, height) {
  const scale = Math.max(width / image.naturalWidth, height / image.naturalHeight);
  const w = image.naturalWidth * scale;
  const h = image.naturalHeight * scale;
  context.drawImage(image, (width - w) / 2, (height - h) / 2, w, h);
}

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
