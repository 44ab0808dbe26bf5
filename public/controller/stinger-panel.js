// The stinger panel: play the stinger or the win animation, and pick what the
// stinger shows from thumbnails of data/imgs/stinger.

import { pointer } from '/shared/connection.js';
import { framesOf, imageURL, listStingerImages, singleChoices, stingerChoice } from '/shared/stinger-images.js';

export class StingerPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.listing = null;
    this.listError = false;
    this.version = ''; // of data/imgs/stinger, as the server last announced it
    this.turn = 0;
    for (const id of ['play-stinger', 'quick-stinger']) document.getElementById(id).addEventListener('click', () => this.play());
    for (const id of ['play-win', 'quick-win']) document.getElementById(id).addEventListener('click', () => this.win());
    document.getElementById('stinger-refresh').addEventListener('click', () => this.load());
    for (const button of document.querySelectorAll('#stinger-mode button')) {
      button.addEventListener('click', () => this.choose({ mode: button.dataset.mode }));
    }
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
    this.renderThumbs();
  }

  // Only the members of the choice that change are sent.
  choose(members) {
    const patch = { configTab: { stingerImage: members } };
    this.controller.send(this.conn.mergePatch('state', patch)).catch(() => {});
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const choice = stingerChoice(this.conn.documents.state);
    const key = JSON.stringify(choice);
    if (key === this.renderedChoice) return;
    this.renderedChoice = key;
    this.renderThumbs();
  }

  onLanguage() {
    this.renderThumbs();
  }

  renderThumbs() {
    const choice = stingerChoice(this.conn.documents.state);
    for (const button of document.querySelectorAll('#stinger-mode button')) {
      button.setAttribute('aria-checked', String(button.dataset.mode === choice.mode));
    }
    const chosen = choice.mode === 'folder' ? choice.folder : choice.file;
    document.getElementById('stinger-current').textContent = chosen || this.controller.t('stinger.none');

    const container = document.getElementById('stinger-thumbs');
    const empty = document.getElementById('stinger-empty');
    const listing = this.listing;
    if (listing === null) {
      container.replaceChildren();
      empty.hidden = !this.listError;
      empty.textContent = this.controller.t('stinger.listError');
      return;
    }
    const items =
      choice.mode === 'folder'
        ? listing.directories
            .map((folder) => ({ folder, frames: framesOf(listing, folder) }))
            .filter(({ frames }) => frames.length > 0)
            .map(({ folder, frames }) => ({
              value: folder,
              preview: frames[0],
              meta: this.controller.t('stinger.frames', { n: frames.length }),
              select: { mode: 'folder', folder },
            }))
        : singleChoices(listing).map((file) => ({ value: file, preview: file, meta: '', select: { mode: 'single', file } }));

    empty.hidden = items.length > 0;
    empty.textContent = this.controller.t('stinger.empty');
    const template = document.getElementById('tpl-thumb');
    container.replaceChildren(
      ...items.map((item) => {
        const button = template.content.firstElementChild.cloneNode(true);
        button.dataset.value = item.value;
        button.setAttribute('aria-checked', String(item.value === chosen));
        button.querySelector('img').src = imageURL(listing, item.preview, this.version);
        button.querySelector('.thumb-name').textContent = item.value;
        button.querySelector('.thumb-meta').textContent = item.meta;
        button.querySelector('.thumb-meta').hidden = item.meta === '';
        button.addEventListener('click', () => this.choose(item.select));
        return button;
      }),
    );
  }
}
