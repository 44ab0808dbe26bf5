// Image pickers: a button that shows the current choice of a member (its
// thumbnail and name) and, pressed, a dialog with the thumbnails of the
// member's image category, a search box and "none". The listings of the
// categories are read once and again on every "files:change" of their folder;
// all pickers of a category share one listing. Runs on the page's one thread;
// the catalogue owns the listings, each picker only reads them.

import { getJSON } from '/shared/connection.js';
import { imageURL } from '/shared/show-members.js';

// The listings of the image categories: `files` as the server lists them
// (null until read), `failed` when the last reading failed, and `version` of
// the folder as the server last announced it.
export class ImageCatalog {
  constructor() {
    this.categories = new Map(); // category -> { files, failed, version, turn }
    this.listeners = new Set();
  }

  entry(category) {
    let entry = this.categories.get(category);
    if (!entry) {
      entry = { files: null, failed: false, version: '', turn: 0 };
      this.categories.set(category, entry);
    }
    return entry;
  }

  onChange(listener) {
    this.listeners.add(listener);
  }

  async load(category) {
    const entry = this.entry(category);
    const turn = ++entry.turn;
    let files = null;
    try {
      const listing = await getJSON(`/api/images/${encodeURIComponent(category)}`);
      files = Array.isArray(listing.files) ? listing.files.filter((f) => typeof f === 'string') : [];
    } catch {
      files = null;
    }
    if (turn !== entry.turn) return; // a later reading is under way
    entry.files = files;
    entry.failed = files === null;
    for (const listener of this.listeners) listener(category);
  }

  loadAll() {
    for (const category of this.categories.keys()) this.load(category);
  }

  // A folder of data changed (null: any may have, after a reconnect).
  onFiles(folder, version) {
    for (const [category, entry] of this.categories) {
      if (folder !== null && folder !== `imgs/${category}`) continue;
      entry.version = version;
      this.load(category);
    }
  }

  // The URL of a listed file, or '' for one that is not listed (a missing
  // file is never asked for, so no broken image shows).
  url(category, name) {
    const entry = this.entry(category);
    if (name === '' || !entry.files?.includes(name)) return '';
    return imageURL(category, name, entry.version);
  }
}

// One picker. `value()` gives the member's current file name ("" for none),
// `pick(name)` saves a choice; `label` names the member ("team logo").
export class ImagePicker {
  constructor({ controller, catalog, dialog, category, labelKey, titleKey, value, pick }) {
    Object.assign(this, { controller, catalog, dialog, category, labelKey, titleKey, value, pick });
    catalog.entry(category);
    this.button = document.getElementById('tpl-picker').content.firstElementChild.cloneNode(true);
    this.button.dataset.category = category;
    this.button.addEventListener('click', () => dialog.open(this));
    catalog.onChange((changed) => {
      if (changed === category) this.render();
    });
  }

  render() {
    const t = (key, values) => this.controller.t(key, values);
    const name = this.value();
    const entry = this.catalog.entry(this.category);
    const missing = name !== '' && entry.files !== null && !entry.files.includes(name);
    const url = this.catalog.url(this.category, name);
    this.button.dataset.value = name;
    this.button.classList.toggle('missing', missing);
    this.button.querySelector('.picker-label').textContent = t(this.labelKey);
    this.button.querySelector('.picker-value').textContent = name === '' ? t('graphics.none') : missing ? t('graphics.missing', { name }) : name;
    this.button.title = `${t(this.labelKey)}: ${name === '' ? t('graphics.none') : name}`;
    showImage(this.button.querySelector('img'), url);
    if (this.dialog.picker === this) this.dialog.renderTiles();
  }
}

// An image element that shows `url`, or nothing when it is '' or fails.
function showImage(img, url) {
  if (img.dataset.url === url) return;
  img.dataset.url = url;
  img.hidden = url === '';
  if (url === '') {
    img.removeAttribute('src');
    return;
  }
  img.onerror = () => {
    img.hidden = true;
  };
  img.src = url;
}

// The one dialog that every picker opens: its category's thumbnails, "none"
// first, filtered by the search box. Arrow keys move between the thumbnails,
// Enter in the search box picks the first match, Escape closes.
export class PickerDialog {
  constructor(controller) {
    this.controller = controller;
    this.picker = null;
    this.element = document.getElementById('picker-dialog');
    this.search = document.getElementById('picker-search');
    this.grid = document.getElementById('picker-grid');
    this.empty = document.getElementById('picker-empty');
    this.search.addEventListener('input', () => this.renderTiles());
    this.search.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        const first = [...this.grid.querySelectorAll('.picker-tile')].find((tile) => tile.dataset.value !== '' || this.search.value.trim() === '');
        first?.click();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        this.grid.querySelector('.picker-tile')?.focus();
      }
    });
    this.grid.addEventListener('keydown', (event) => this.moveFocus(event));
    // The page's shortcuts stay out of the dialog; a letter typed on a
    // thumbnail goes on in the search box.
    this.element.addEventListener('keydown', (event) => {
      event.stopPropagation();
      // Escape closes from the search box too, which would clear itself.
      if (event.key === 'Escape') {
        event.preventDefault();
        this.element.close();
        return;
      }
      if (event.target !== this.search && event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey && event.key !== ' ') {
        this.search.focus();
      }
    });
    document.getElementById('picker-close').addEventListener('click', () => this.element.close());
    // A press on the backdrop (outside the dialog's box) closes it.
    this.element.addEventListener('click', (event) => {
      if (event.target === this.element) {
        const box = this.element.getBoundingClientRect();
        const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
        if (!inside) this.element.close();
      }
    });
    this.element.addEventListener('close', () => {
      const picker = this.picker;
      this.picker = null;
      picker?.button.focus();
    });
  }

  open(picker) {
    this.picker = picker;
    this.search.value = '';
    document.getElementById('picker-title').textContent = this.controller.t(picker.titleKey, picker.titleValues);
    this.search.placeholder = this.controller.t('graphics.search');
    this.renderTiles();
    this.element.showModal();
    this.search.focus();
    picker.catalog.load(picker.category);
  }

  renderTiles() {
    const picker = this.picker;
    if (picker === null) return;
    const t = (key, values) => this.controller.t(key, values);
    const entry = picker.catalog.entry(picker.category);
    const chosen = picker.value();
    const query = this.search.value.trim().toLowerCase();
    const files = (entry.files ?? []).filter((name) => query === '' || name.toLowerCase().includes(query));
    const template = document.getElementById('tpl-picker-tile').content.firstElementChild;
    const tile = (name) => {
      const button = template.cloneNode(true);
      button.dataset.value = name;
      button.setAttribute('aria-checked', String(name === chosen));
      button.querySelector('.picker-tile-name').textContent = name === '' ? t('graphics.none') : name;
      const img = button.querySelector('img');
      if (name === '') {
        img.remove();
        button.classList.add('none');
      } else {
        showImage(img, picker.catalog.url(picker.category, name));
      }
      button.addEventListener('click', () => this.choose(name));
      return button;
    };
    const focused = this.grid.contains(document.activeElement) ? document.activeElement.dataset.value : null;
    this.grid.replaceChildren(...(query === '' || t('graphics.none').toLowerCase().includes(query) ? [tile('')] : []), ...files.map(tile));
    if (focused !== null) [...this.grid.children].find((child) => child.dataset.value === focused)?.focus();
    this.empty.hidden = !(entry.failed || (entry.files !== null && files.length === 0));
    this.empty.textContent = entry.failed
      ? t('graphics.listError', { folder: `data/imgs/${picker.category}` })
      : query === ''
        ? t('graphics.empty', { folder: `data/imgs/${picker.category}` })
        : t('graphics.noMatch', { query: this.search.value.trim() });
  }

  choose(name) {
    const picker = this.picker;
    this.element.close();
    if (picker === null || name === picker.value()) return;
    picker.pick(name).catch(() => {});
  }

  // Arrow keys through the grid, a row being the tiles that share a top.
  moveFocus(event) {
    const tiles = [...this.grid.querySelectorAll('.picker-tile')];
    const index = tiles.indexOf(document.activeElement);
    if (index < 0) return;
    const columns = Math.max(1, tiles.filter((tile) => tile.offsetTop === tiles[0].offsetTop).length);
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns, Home: -index, End: tiles.length - 1 - index }[event.key];
    if (step === undefined) return;
    event.preventDefault();
    const next = index + step;
    if (next < 0 && event.key === 'ArrowUp') {
      this.search.focus();
      return;
    }
    tiles[Math.min(tiles.length - 1, Math.max(0, next))].focus();
  }
}
