// The stinger panel: play the stinger or the win animation, pick what the
// stinger shows from thumbnails of data/imgs/stinger (an image, a video or a
// folder of frames), and set how it plays: a folder's frame rate, a video's
// sound, and the cover point of both, the moment at which the stinger covers
// the whole frame, shown on its thumbnail and on the strip of its frames.

import { pointer } from '/shared/connection.js';
import {
  FRAME_RATES,
  framesOf,
  imageURL,
  isVideo,
  listStingerImages,
  singleChoices,
  stingerChoice,
  stingerKind,
  stingerTiming,
} from '/shared/stinger-images.js';
import { StingerTimeline } from './stinger-timeline.js';

export class StingerPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.listing = null;
    this.listError = false;
    this.version = ''; // of data/imgs/stinger, as the server last announced it
    this.turn = 0;
    this.durations = new Map(); // video URL -> its length in ms, NaN when it cannot be read
    this.covered = null; // the last "stinger:covered" the server told
    this.timeline = new StingerTimeline({ onPick: (ms) => this.setCover(ms) });
    for (const id of ['play-stinger', 'quick-stinger']) document.getElementById(id).addEventListener('click', () => this.play());
    for (const id of ['play-win', 'quick-win']) document.getElementById(id).addEventListener('click', () => this.win());
    document.getElementById('stinger-refresh').addEventListener('click', () => this.load());
    for (const button of document.querySelectorAll('#stinger-mode button')) {
      button.addEventListener('click', () => this.choose({ mode: button.dataset.mode }));
    }
    const fps = document.getElementById('stinger-fps');
    fps.replaceChildren(
      ...FRAME_RATES.map((rate) => Object.assign(document.createElement('option'), { value: String(rate), textContent: `${rate} fps` })),
    );
    fps.addEventListener('change', () => this.patch({ fps: Number(fps.value) }));
    const cover = document.getElementById('stinger-cover');
    cover.addEventListener('change', () => this.typedCover());
    cover.addEventListener('input', () => cover.setCustomValidity(''));
    document.getElementById('stinger-cover-half').addEventListener('click', () => {
      cover.setCustomValidity('');
      this.patch({ coverMs: null });
    });
    const muted = document.getElementById('stinger-muted');
    muted.addEventListener('change', () => this.patch({ muted: muted.checked }));
    this.conn.on('stinger-covered', (payload) => {
      this.covered = payload;
      this.renderCovered();
    });
  }

  play() {
    this.controller.send(this.conn.add('state', pointer('stingerRequestId'))).catch(() => {});
  }

  win() {
    this.controller.send(this.conn.add('state', pointer('winAnimeRequestId'))).catch(() => {});
  }

  onShow() {
    this.load();
  }

  // Images added, removed or replaced in data/imgs/stinger show without a
  // reload, once the list has been read at all.
  onFiles(folder, version) {
    if (folder !== null && folder !== 'imgs/stinger') return;
    this.version = version;
    this.durations.clear();
    if (this.listing !== null || this.listError || this.controller.tab === 'stinger') this.load();
  }

  async load() {
    const turn = ++this.turn;
    let listing = null;
    try {
      listing = await listStingerImages();
    } catch {
      listing = null;
    }
    if (turn !== this.turn) return; // a later reading is under way
    this.listing = listing;
    this.listError = listing === null;
    this.renderAll();
  }

  patch(members) {
    const patch = { configTab: { stingerImage: members } };
    this.controller.send(this.conn.mergePatch('state', patch)).catch(() => {});
  }

  // Only the members of the choice that change are sent. The cover point of
  // one stinger means nothing for another: it goes back to half the length.
  choose(members) {
    const choice = stingerChoice(this.conn.documents.state);
    const next = { ...choice, ...members };
    const changes = next.mode !== choice.mode || (next.mode === 'folder' ? next.folder !== choice.folder : next.file !== choice.file);
    this.patch(changes && choice.coverMs !== undefined ? { ...members, coverMs: null } : members);
  }

  setCover(ms) {
    const input = document.getElementById('stinger-cover');
    input.setCustomValidity('');
    input.value = String(ms);
    this.patch({ coverMs: ms });
  }

  typedCover() {
    const input = document.getElementById('stinger-cover');
    if (input.value.trim() === '') {
      this.patch({ coverMs: null });
      return;
    }
    const ms = Number(input.value);
    const max = Number(input.max);
    if (!Number.isFinite(ms) || ms < 0 || (input.max !== '' && ms > max)) {
      input.setCustomValidity(this.controller.t('stinger.coverRange', { max: input.max }));
      input.reportValidity();
      return;
    }
    this.setCover(Math.round(ms));
  }

  render(name) {
    if (name !== null && name !== 'state' && name !== 'overlay') return;
    const state = this.conn.documents.state;
    const key = JSON.stringify([state?.configTab?.stingerImage ?? null, this.animate()]);
    if (key === this.renderedChoice) return;
    this.renderedChoice = key;
    this.renderAll();
  }

  onLanguage() {
    this.renderAll();
  }

  animate() {
    return this.conn.documents.overlay?.animationEnabled !== false;
  }

  renderAll() {
    this.renderThumbs();
    this.renderSetup();
  }

  // The length of the video at `url`, read once from its metadata; the
  // panel is drawn again when it is known.
  durationOf(url) {
    if (!this.durations.has(url)) {
      this.durations.set(url, undefined);
      const video = document.createElement('video');
      video.preload = 'metadata';
      video.muted = true;
      const done = (ms) => {
        this.durations.set(url, ms);
        video.removeAttribute('src');
        video.load();
        this.renderAll();
      };
      video.addEventListener('loadedmetadata', () => done(video.duration * 1000), { once: true });
      video.addEventListener('error', () => done(NaN), { once: true });
      video.src = url;
    }
    return this.durations.get(url);
  }

  // Where the stinger `item` covers the frame, as a fraction of its length:
  // the chosen one's setting, the others' default.
  coverFraction(item, chosen) {
    const choice = chosen ? stingerChoice(this.conn.documents.state) : { mode: item.select.mode, file: item.select.file ?? '', folder: item.select.folder ?? '' };
    const timing = this.timingOf(choice, item);
    return timing.lengthMs > 0 && timing.coverMs !== null ? timing.coverMs / timing.lengthMs : null;
  }

  timingOf(choice, { frames = 0, url = '' } = {}) {
    const durationMs = stingerKind(choice) === 'video' ? this.durationOf(url) ?? NaN : NaN;
    return stingerTiming(choice, { frames, durationMs, animate: this.animate() });
  }

  items() {
    const listing = this.listing;
    const choice = stingerChoice(this.conn.documents.state);
    if (choice.mode === 'folder') {
      return listing.directories
        .map((folder) => ({ folder, frames: framesOf(listing, folder) }))
        .filter(({ frames }) => frames.length > 0)
        .map(({ folder, frames }) => ({
          value: folder,
          preview: frames[0],
          frames: frames.length,
          kind: 'frames',
          select: { mode: 'folder', folder },
        }));
    }
    return singleChoices(listing).map((file) => ({
      value: file,
      preview: file,
      kind: isVideo(file) ? 'video' : 'image',
      url: imageURL(listing, file, this.version),
      select: { mode: 'single', file },
    }));
  }

  renderThumbs() {
    const t = (key, values) => this.controller.t(key, values);
    const choice = stingerChoice(this.conn.documents.state);
    for (const button of document.querySelectorAll('#stinger-mode button')) {
      button.setAttribute('aria-checked', String(button.dataset.mode === choice.mode));
    }
    const chosen = choice.mode === 'folder' ? choice.folder : choice.file;
    document.getElementById('stinger-current').textContent = chosen || t('stinger.none');

    const container = document.getElementById('stinger-thumbs');
    const empty = document.getElementById('stinger-empty');
    const listing = this.listing;
    if (listing === null) {
      container.replaceChildren();
      empty.hidden = !this.listError;
      empty.textContent = t('stinger.listError');
      return;
    }
    const items = this.items();
    empty.hidden = items.length > 0;
    empty.textContent = t('stinger.empty');
    const template = document.getElementById('tpl-thumb');
    const kept = new Map([...container.children].map((button) => [button.dataset.key, button]));
    container.replaceChildren(
      ...items.map((item) => {
        const key = `${item.kind}:${item.value}:${this.version}`;
        let button = kept.get(key);
        if (!button) {
          button = template.content.firstElementChild.cloneNode(true);
          button.dataset.key = key;
          button.dataset.value = item.value;
          button.dataset.kind = item.kind;
          button.querySelector('.thumb-frame').prepend(this.picture(item, listing));
          button.addEventListener('click', () => this.choose(item.select));
        }
        const isChosen = item.value === chosen;
        button.setAttribute('aria-checked', String(isChosen));
        const meta = this.metaOf(item);
        button.querySelector('.thumb-name').textContent = item.value;
        button.querySelector('.thumb-meta').textContent = meta;
        button.querySelector('.thumb-meta').hidden = meta === '';
        const fraction = this.coverFraction(item, isChosen);
        const mark = button.querySelector('.thumb-cover');
        mark.hidden = fraction === null;
        if (fraction !== null) mark.firstElementChild.style.left = `${fraction * 100}%`;
        return button;
      }),
    );
  }

  picture(item, listing) {
    if (item.kind !== 'video') {
      const image = document.createElement('img');
      image.alt = '';
      image.loading = 'lazy';
      image.decoding = 'async';
      image.src = imageURL(listing, item.preview, this.version);
      return image;
    }
    // A still of the video a moment in, so that a clip that starts empty
    // still shows what it is.
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'metadata';
    video.playsInline = true;
    video.src = `${item.url}#t=0.5`;
    return video;
  }

  metaOf(item) {
    const t = (key, values) => this.controller.t(key, values);
    if (item.kind === 'frames') return t('stinger.frames', { n: item.frames });
    if (item.kind !== 'video') return '';
    const ms = this.durationOf(item.url);
    if (Number.isNaN(ms)) return t('stinger.videoError');
    return Number.isFinite(ms) ? `${t('stinger.video')} · ${t('stinger.seconds', { s: seconds(ms) })}` : t('stinger.video');
  }

  // The card of the chosen stinger: its strip with the cover point, and
  // the settings that its kind has.
  renderSetup() {
    const t = (key, values) => this.controller.t(key, values);
    const card = document.getElementById('stinger-setup');
    const choice = stingerChoice(this.conn.documents.state);
    const item = this.listing === null ? undefined : this.items().find((i) => i.value === (choice.mode === 'folder' ? choice.folder : choice.file));
    card.hidden = item === undefined;
    document.getElementById('stinger-current-meta').textContent = item ? this.metaOf(item) : '';
    if (item === undefined) return;
    const kind = stingerKind(choice);
    const timing = this.timingOf(choice, item);
    const known = Number.isFinite(timing.lengthMs);
    const source =
      kind === 'frames'
        ? { kind, urls: framesOf(this.listing, choice.folder).map((f) => imageURL(this.listing, f, this.version)) }
        : { kind, url: item.url };
    const loading = kind === 'video' && this.durationOf(item.url) === undefined;
    this.timeline.show(source, {
      lengthMs: timing.lengthMs,
      coverMs: timing.coverMs,
      editable: kind !== 'image' && known,
      step: kind === 'frames' ? 1000 / timing.fps : 1,
      label: timing.coverMs === null ? '' : t('stinger.coverMark', { ms: timing.coverMs }),
    });
    let length = '';
    if (kind === 'frames') length = t('stinger.lengthFrames', { n: item.frames, fps: timing.fps, s: seconds(timing.lengthMs) });
    else if (known) length = t('stinger.length', { s: seconds(timing.lengthMs) });
    else if (loading) length = t('stinger.videoLoading');
    else length = t('stinger.videoError');
    document.getElementById('stinger-length').textContent = length;
    document.getElementById('stinger-cover-note').textContent =
      kind === 'image' ? t('stinger.coverSingle', { ms: timing.coverMs }) : t('stinger.coverHint');

    document.getElementById('stinger-fps-row').hidden = kind !== 'frames';
    document.getElementById('stinger-fps').value = String(timing.fps ?? 30);
    document.getElementById('stinger-cover-row').hidden = kind === 'image';
    const cover = document.getElementById('stinger-cover');
    const set = typeof choice.coverMs === 'number' && timing.faults.every((f) => f.fault !== 'coverMs');
    if (document.activeElement !== cover) cover.value = set ? String(choice.coverMs) : '';
    cover.placeholder = known ? `${timing.coverMs} — ${t('stinger.coverDefault')}` : t('stinger.coverDefault');
    cover.max = known ? String(Math.floor(timing.lengthMs)) : '';
    document.getElementById('stinger-cover-half').disabled = choice.coverMs === undefined;
    document.getElementById('stinger-muted-row').hidden = kind !== 'video';
    document.getElementById('stinger-muted-hint').hidden = kind !== 'video';
    document.getElementById('stinger-muted').checked = choice.muted;
    this.renderCovered();
  }

  // The last cover point an overlay reached: that the stinger plays there.
  renderCovered() {
    const line = document.getElementById('stinger-covered');
    const covered = this.covered;
    line.hidden = covered === null || !Number.isFinite(covered.at);
    if (line.hidden) return;
    const client = (this.conn.clients ?? []).find((c) => c.id === covered.client);
    const who = client?.name || `${this.controller.t('devices.kind.overlay')} #${covered.client}`;
    line.textContent = this.controller.t('stinger.covered', { time: clock(covered.at), who });
  }
}

function seconds(ms) {
  return (ms / 1000).toFixed(2);
}

function clock(ms) {
  const date = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, '0')}`;
}
