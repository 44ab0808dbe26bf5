// The stinger: the chosen single image, wiped across the stage; a folder's
// frames drawn on requestAnimationFrame at the chosen frame rate, each frame
// picked by the time since the start, so that a late display frame skips
// frames instead of slowing the whole; or a WebM video (VP9, with or without
// alpha), over the transparent stage.
//
// Nothing plays before it is ready: images are fetched and decoded ahead of
// time, a video is fetched whole and loaded until it can play through. What
// cannot be loaded or played is named in the debug panel and never shown on
// air. Each playback tells `onCover` once, when it reaches the moment at
// which it covers the whole frame (its cover point); a stinger that cannot
// play tells it at once, so that what waits for the cover happens as a cut.

import {
  framesOf,
  imageURL,
  isVideo,
  listStingerImages,
  SINGLE_HOLD_MS,
  SINGLE_IN_MS,
  SINGLE_OUT_MS,
  stingerChoice,
  stingerTiming,
} from '/shared/stinger-images.js';

// How long a video may take to load before the stinger gives up on it, and
// how long it may stand still on air.
const VIDEO_LOAD_MS = 20000;
const VIDEO_STALL_MS = 1500;

export class Stinger {
  // `onCover(requestId)`: a playback reached its cover point. `onReport(report)`:
  // what the last playback was and what went wrong, for the debug panel.
  constructor({ onCover = () => {}, onReport = () => {} } = {}) {
    this.onCover = onCover;
    this.onReport = onReport;
    this.layer = document.getElementById('stinger');
    this.image = document.getElementById('stinger-image');
    this.canvas = document.getElementById('stinger-frames');
    this.context = this.canvas.getContext('2d');
    this.listing = null;
    this.images = new Map(); // URL -> Promise of a decoded image, or of null
    this.videos = new Map(); // URL -> Promise of a loaded video ({ video, durationMs }) or of { error }
    this.version = ''; // of data/imgs/stinger, as the server last announced it
    this.choiceKey = '';
    this.playing = null;
  }

  // Called with every state: reads the listing again when the choice changes
  // and starts loading what it needs.
  async prepare(state) {
    const choice = stingerChoice(state);
    const key = keyOf(choice);
    if (key === this.choiceKey && this.listing !== null) return;
    this.choiceKey = key;
    await this.refreshListing();
    this.keepOnly(this.urlsOf(choice));
    this.loadAll(choice);
  }

  // The folder changed: a new listing, and the chosen files under their new
  // URLs. A playback under way keeps what it started with.
  async refresh(state, version) {
    this.version = version;
    await this.refreshListing();
    const choice = stingerChoice(state);
    this.keepOnly(this.urlsOf(choice));
    await this.loadAll(choice);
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

  // Forgets the files that the choice no longer needs.
  keepOnly(urls) {
    for (const url of this.images.keys()) if (!urls.includes(url)) this.images.delete(url);
    for (const [url, promise] of this.videos) {
      if (urls.includes(url)) continue;
      this.videos.delete(url);
      promise.then((loaded) => {
        if (loaded.video && this.playing?.video !== loaded.video) release(loaded);
      });
    }
  }

  loadAll(choice) {
    const urls = this.urlsOf(choice);
    if (choice.mode !== 'folder' && isVideo(choice.file)) return Promise.all(urls.map((url) => this.loadVideo(url)));
    return Promise.all(urls.map((url) => this.load(url)));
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

  // The video at `url`, fetched whole (nothing on air then waits on the
  // network) and loaded until it can play through.
  loadVideo(url) {
    let promise = this.videos.get(url);
    if (!promise) {
      promise = loadVideo(url).catch((error) => ({ error: error?.message || String(error) }));
      this.videos.set(url, promise);
      promise.then((loaded) => {
        // One that failed is tried again by the next playback.
        if (loaded.error && this.videos.get(url) === promise) this.videos.delete(url);
      });
    }
    return promise;
  }

  async play(state, animate) {
    const requestId = state?.stingerRequestId;
    const choice = stingerChoice(state);
    let urls = this.urlsOf(choice);
    if (urls.length === 0 || choice.mode === 'folder') {
      await this.refreshListing();
      urls = this.urlsOf(choice);
    }
    const name = choice.mode === 'folder' ? choice.folder : choice.file;
    const report = { name, kind: null, timing: null, faults: [] };
    const cover = once(() => this.onCover(requestId));
    if (urls.length === 0) {
      report.faults.push({ fault: 'nothing', value: name });
      this.onReport(report);
      cover();
      return;
    }
    let playback;
    if (choice.mode === 'folder') {
      const images = (await Promise.all(urls.map((url) => this.load(url)))).filter((image) => image !== null);
      const timing = stingerTiming(choice, { frames: images.length, animate });
      if (images.length < urls.length) report.faults.push({ fault: 'frames', value: urls.length - images.length });
      playback = images.length === 0 ? null : (run) => this.playFrames(images, timing, run, cover);
      report.timing = timing;
    } else if (isVideo(choice.file)) {
      const loaded = await this.loadVideo(urls[0]);
      if (loaded.error) report.faults.push({ fault: 'video', value: loaded.error });
      else report.timing = stingerTiming(choice, { durationMs: loaded.durationMs, animate });
      playback = loaded.error ? null : (run) => this.playVideo(loaded, choice, report, run, cover);
    } else {
      const image = await this.load(urls[0]);
      report.timing = stingerTiming(choice, { animate });
      playback = image === null ? null : (run) => this.playSingle(image, animate, run, cover);
      if (image === null) report.faults.push({ fault: 'image', value: name });
    }
    if (report.timing) {
      report.kind = report.timing.kind;
      report.faults.unshift(...report.timing.faults);
    }
    this.onReport(report);
    if (playback === null) {
      cover();
      return;
    }
    this.stop();
    const run = { cancelled: false, video: null };
    this.playing = run;
    this.layer.dataset.playing = 'true';
    try {
      await playback(run);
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
    for (const video of this.layer.querySelectorAll('video')) {
      video.pause();
      video.remove();
    }
  }

  async playSingle(image, animate, run, cover) {
    this.image.src = image.src;
    this.image.style.opacity = '1';
    const timing = (duration) => ({ duration: animate ? duration : 0, easing: 'cubic-bezier(.7,0,.3,1)', fill: 'forwards' });
    await this.image.animate([{ transform: 'translateX(100%)' }, { transform: 'none' }], timing(SINGLE_IN_MS)).finished;
    if (run.cancelled) return;
    cover();
    await wait(SINGLE_HOLD_MS + (animate ? 0 : SINGLE_IN_MS + SINGLE_OUT_MS));
    if (run.cancelled) return;
    await this.image.animate([{ transform: 'none' }, { transform: 'translateX(-100%)' }], timing(SINGLE_OUT_MS)).finished;
    this.image.style.opacity = '0';
    this.image.getAnimations().forEach((a) => a.cancel());
  }

  // Frame n is shown from n / fps s after the start on; the last frame is
  // always shown, however late the display is.
  playFrames(images, timing, run, cover) {
    const { canvas, context } = this;
    this.canvas.style.opacity = '1';
    this.canvas.dataset.frames = String(images.length);
    this.canvas.dataset.fps = String(timing.fps);
    return new Promise((resolve) => {
      let start = null;
      let shown = -1;
      const tick = (now) => {
        if (run.cancelled) return resolve();
        start ??= now;
        const elapsed = now - start;
        if (elapsed >= timing.coverMs) cover();
        const last = images.length - 1;
        const index = Math.min(Math.floor((elapsed * timing.fps) / 1000), shown === last ? images.length : last);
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

  // The video from its start, shown once it plays: its cover point read
  // from its own clock. A browser that refuses to play it with sound plays
  // it muted; one that stands still for VIDEO_STALL_MS or fails to decode is
  // taken off air.
  async playVideo(loaded, choice, report, run, cover) {
    const { video } = loaded;
    run.video = video;
    video.style.opacity = '0';
    this.layer.append(video);
    const timing = report.timing;
    const fault = (name, value = null) => {
      report.faults.push({ fault: name, value });
      this.onReport(report);
    };
    const mute = (muted) => {
      video.muted = muted;
      video.toggleAttribute('muted', muted);
    };
    mute(choice.muted);
    await seekToStart(video);
    // A newer request may have taken the stage meanwhile: a video taken off
    // it must not start playing there.
    if (run.cancelled) return;
    let started = await video.play().then(() => null, (error) => error);
    if (started?.name === 'NotAllowedError' && !video.muted && !run.cancelled) {
      // Browsers play sound only once the page has been used; the broadcast
      // software's browser source always may.
      fault('mutedByBrowser');
      mute(true);
      started = await video.play().then(() => null, (error) => error);
    }
    if (run.cancelled) return;
    if (started !== null) {
      fault('video', started.message || started.name);
      cover();
      video.remove();
      return;
    }
    video.style.opacity = '1';
    await new Promise((resolve) => {
      let lastTime = -1;
      let lastMoved = performance.now();
      const finish = (problem) => {
        video.removeEventListener('error', onError);
        if (problem) fault(problem, video.error?.message || null);
        cover();
        video.pause();
        video.style.opacity = '0';
        video.remove();
        resolve();
      };
      const onError = () => {
        if (!run.cancelled) finish('video');
      };
      video.addEventListener('error', onError);
      const tick = (now) => {
        if (run.cancelled) {
          video.removeEventListener('error', onError);
          return resolve();
        }
        if (timing.coverMs !== null && video.currentTime * 1000 >= timing.coverMs) cover();
        if (video.ended) return finish(null);
        if (video.currentTime !== lastTime) {
          lastTime = video.currentTime;
          lastMoved = now;
        } else if (now - lastMoved > VIDEO_STALL_MS) {
          return finish('stalled');
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }
}

// What a choice needs loaded: the files, not how they play.
function keyOf(choice) {
  return JSON.stringify([choice.mode, choice.file, choice.folder]);
}

// `action` the first time the function it gives is called.
function once(action) {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    action();
  };
}

async function loadVideo(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const objectURL = URL.createObjectURL(await response.blob());
  const video = document.createElement('video');
  video.className = 'stinger-video';
  video.playsInline = true;
  video.preload = 'auto';
  video.muted = true;
  video.disablePictureInPicture = true;
  video.src = objectURL;
  const loaded = { video, objectURL, durationMs: NaN };
  try {
    await whenReady(video);
    // A recorded WebM may not say how long it is: its end tells.
    if (!Number.isFinite(video.duration)) await findDuration(video);
    await seekToStart(video);
  } catch (error) {
    release(loaded);
    throw error;
  }
  loaded.durationMs = Number.isFinite(video.duration) ? video.duration * 1000 : NaN;
  return loaded;
}

// Resolves once `video` can play through, rejects when it cannot be decoded.
function whenReady(video) {
  return new Promise((resolve, reject) => {
    const done = (error) => {
      clearTimeout(timer);
      video.removeEventListener('canplaythrough', onReady);
      video.removeEventListener('error', onError);
      if (error) reject(error);
      else resolve();
    };
    const onReady = () => done(null);
    const onError = () => done(new Error(video.error?.message || `media error ${video.error?.code ?? ''}`.trim()));
    const timer = setTimeout(() => done(new Error('not ready in time')), VIDEO_LOAD_MS);
    video.addEventListener('canplaythrough', onReady);
    video.addEventListener('error', onError);
    if (video.readyState >= HTMLMediaElement.HAVE_ENOUGH_DATA) done(null);
  });
}

async function findDuration(video) {
  video.currentTime = Number.MAX_SAFE_INTEGER;
  await seeked(video);
}

async function seekToStart(video) {
  if (video.currentTime === 0) return;
  video.currentTime = 0;
  await seeked(video);
  await whenReady(video);
}

function seeked(video) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, VIDEO_LOAD_MS);
    video.addEventListener(
      'seeked',
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
  });
}

function release({ video, objectURL }) {
  video.removeAttribute('src');
  video.load();
  URL.revokeObjectURL(objectURL);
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
