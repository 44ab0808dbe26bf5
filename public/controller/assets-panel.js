// The Assets panel: the files of the data folders that the pages show (the
// image folders, the fonts, the CSV files), one sub-tab per kind, as a grid
// of cards; adding files by the picker or by dropping them on the panel, and
// deleting one after an in-page question that says where it is in use.
//
// The list is the server's (GET /api/assets), read when the panel is shown
// and again on every "files:change" of a folder it lists; every change goes
// through the server, which announces it, so the list always ends showing
// what the server holds.

import { getJSON } from '/shared/connection.js';
import { assetURL, AssetUploads, extensionOf } from './asset-uploads.js';
import { usesOf } from './asset-uses.js';
import { formatBytes, refusal } from './asset-words.js';
import { isVideo } from '/shared/stinger-images.js';

const KINDS = ['imgs/team', 'imgs/logo', 'imgs/member', 'imgs/standing', 'imgs/bottom', 'imgs/stinger', 'fonts', 'csv'];
// Not a folder name: a folder's name holds no slash.
const NEW_FOLDER = '/new';
// The stinger folder itself, where a single stinger image lies.
const TOP_LEVEL = '';
const FONT_SAMPLE = 'Aa Bb 0123';

export class AssetsPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.kind = KINDS[0];
    this.kinds = new Map(); // kind -> { extensions, maxBytes, folders }
    this.assets = null; // the server's list, or null before it is read
    this.failed = false;
    this.visible = false;
    this.turn = 0;
    this.cards = new Map(); // kind/name -> { etag, element }
    this.fonts = new Map(); // name -> { etag, face, family }
    this.fontCount = 0;
    this.uploads = new AssetUploads(this);
    this.panel = document.getElementById('panel-assets');
    this.input = document.getElementById('asset-file');
    this.folderSelect = document.getElementById('asset-folder');
    this.newFolder = document.getElementById('asset-new-folder');
    this.dialog = document.getElementById('asset-delete-dialog');
    this.deleting = null;
    this.wantedFolder = '';

    for (const button of document.querySelectorAll('#asset-kinds [data-kind]')) {
      button.addEventListener('click', () => this.choose(button.dataset.kind));
    }
    document.getElementById('asset-add').addEventListener('click', () => {
      if (this.uploadFolder() !== null) this.input.click();
    });
    this.input.addEventListener('change', () => {
      const files = [...(this.input.files ?? [])];
      this.input.value = '';
      this.upload(files);
    });
    this.folderSelect.addEventListener('change', () => this.renderFolderChoice());
    this.newFolder.addEventListener('input', () => this.newFolder.setCustomValidity(''));
    this.dialog.addEventListener('close', () => this.decideDelete());
    this.setUpDrop();
  }

  onShow() {
    this.visible = true;
    if (this.assets !== null) this.renderAll();
    this.load();
  }

  onHide() {
    this.visible = false;
    this.panel.classList.remove('dropping');
  }

  // A folder that the list holds changed; after a reconnect (null) any may have.
  onFiles(folder) {
    if (folder !== null && !KINDS.includes(folder)) return;
    if (this.visible || this.assets !== null) this.load();
  }

  // The marks of files in use follow the show state.
  render(name) {
    if (this.visible && this.assets !== null && (name === null || name === 'state')) this.renderGrid();
  }

  onLanguage() {
    this.renderAll();
    this.uploads.onLanguage();
  }

  // Reads the list; only the latest of overlapping readings draws.
  async load() {
    const turn = ++this.turn;
    this.panel.setAttribute('aria-busy', 'true');
    let listing = null;
    try {
      listing = await getJSON('/api/assets');
    } catch {
      listing = null;
    }
    if (turn !== this.turn) return;
    if (listing !== null) {
      this.kinds = new Map(arrayOf(listing.kinds).filter(isKind).map((k) => [k.kind, kindOf(k)]));
      this.assets = arrayOf(listing.assets)
        .filter(isAsset)
        .map((asset) => ({ ...asset, etag: typeof asset.etag === 'string' ? asset.etag : '' }));
    }
    this.failed = listing === null;
    this.panel.removeAttribute('aria-busy');
    this.renderAll();
  }

  choose(kind) {
    if (!KINDS.includes(kind) || kind === this.kind) return;
    this.kind = kind;
    this.renderAll();
  }

  // The kind as the server lists it, or undefined before the list is read.
  kindSpec(kind) {
    return this.kinds.get(kind);
  }

  assetNamed(kind, name) {
    return (this.assets ?? []).find((asset) => asset.kind === kind && asset.name === name);
  }

  // Another file whose name differs from `name` only in letter case: the
  // server keeps names apart that a Windows disk would not.
  caseTwin(kind, name) {
    const lower = name.toLowerCase();
    return (this.assets ?? []).find((asset) => asset.kind === kind && asset.name !== name && asset.name.toLowerCase() === lower);
  }

  async upload(files) {
    if (files.length === 0) return;
    const folder = this.uploadFolder();
    if (folder === null) return;
    if (this.assets === null) await this.load();
    this.uploads.add(files, this.kind, folder);
  }

  // The stinger folder that uploads go to ('' for the kinds without folders,
  // and for a single stinger image at the top level); null when a new
  // folder's name is missing or not one name. Folders are one level deep.
  uploadFolder() {
    if (!this.isFoldered()) return '';
    if (this.folderSelect.value !== NEW_FOLDER) return this.folderSelect.value;
    const name = this.newFolder.value.trim();
    const problem = name === '' ? 'assets.folderNameMissing' : /[/\\]/.test(name) ? 'assets.folderNameOne' : '';
    this.newFolder.setCustomValidity(problem === '' ? '' : this.controller.t(problem));
    if (problem !== '') {
      this.newFolder.reportValidity();
      return null;
    }
    // Once the folder is listed, it is the one chosen.
    this.wantedFolder = name;
    return name;
  }

  isFoldered() {
    return this.kindSpec(this.kind)?.folders ?? this.kind === 'imgs/stinger';
  }

  setUpDrop() {
    const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
    this.panel.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      this.panel.classList.add('dropping');
    });
    this.panel.addEventListener('dragleave', (event) => {
      if (!this.panel.contains(event.relatedTarget)) this.panel.classList.remove('dropping');
    });
    this.panel.addEventListener('drop', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      this.panel.classList.remove('dropping');
      this.drop(event.dataTransfer);
    });
    // A file dropped beside the panel would make the browser leave the page
    // to show it.
    for (const type of ['dragover', 'drop']) {
      document.addEventListener(type, (event) => {
        if (this.visible && carriesFiles(event)) event.preventDefault();
      });
    }
  }

  // Dropped files go where the picker's would; a dropped folder's files
  // (one level) go into a stinger folder of its name, or among the kind's
  // files where the kind has no folders. The entries are taken at once: the
  // drop's data is gone once its event has been handled.
  async drop(transfer) {
    const entries = [...(transfer.items ?? [])].map((item) => item.webkitGetAsEntry?.() ?? null);
    if (!entries.some((entry) => entry?.isDirectory)) {
      await this.upload([...transfer.files]);
      return;
    }
    const folders = entries.filter((entry) => entry?.isDirectory);
    await this.upload(await Promise.all(entries.filter((entry) => entry?.isFile).map(fileOf)));
    for (const folder of folders) {
      const files = await filesOf(folder).catch(() => []);
      if (files.length === 0) continue;
      if (this.assets === null) await this.load();
      this.uploads.add(files, this.kind, this.isFoldered() ? folder.name : '');
    }
  }

  renderAll() {
    this.renderKinds();
    this.renderBar();
    this.renderGrid();
  }

  renderKinds() {
    for (const button of document.querySelectorAll('#asset-kinds [data-kind]')) {
      const kind = button.dataset.kind;
      button.setAttribute('aria-selected', String(kind === this.kind));
      const count = button.querySelector('.asset-count');
      const n = (this.assets ?? []).filter((asset) => asset.kind === kind).length;
      count.textContent = String(n);
      count.hidden = this.assets === null;
    }
  }

  renderBar() {
    const t = (key, values) => this.controller.t(key, values);
    const spec = this.kindSpec(this.kind);
    const where = document.getElementById('asset-where');
    const own = Object.entries(spec?.extensionMaxBytes ?? {}).map(([extension, max]) => t('assets.whereOwn', { extension, max: formatBytes(max) }));
    where.textContent = spec
      ? [t('assets.where', { folder: `data/${this.kind}`, types: spec.extensions.join(' '), max: formatBytes(spec.maxBytes) }), ...own].join(' · ')
      : `data/${this.kind}`;
    this.input.accept = spec ? spec.extensions.join(',') : '';
    document.getElementById('asset-drop-kind').textContent = t('assets.dropHere', { kind: t(`assets.kind.${this.kind}`) });

    const row = document.getElementById('asset-folder-row');
    row.hidden = !this.isFoldered();
    if (row.hidden) return;
    const folders = this.folders();
    let chosen = this.folderSelect.value;
    if (folders.includes(this.wantedFolder)) {
      chosen = this.wantedFolder;
      this.wantedFolder = '';
      this.newFolder.value = '';
    }
    if (chosen !== NEW_FOLDER && chosen !== TOP_LEVEL && !folders.includes(chosen)) chosen = folders[0] ?? NEW_FOLDER;
    const choices = [...folders.map((folder) => [folder, folder]), [TOP_LEVEL, t('assets.folderRoot')], [NEW_FOLDER, t('assets.folderNew')]];
    const options = choices.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    });
    this.folderSelect.replaceChildren(...options);
    this.folderSelect.value = chosen;
    this.renderFolderChoice();
  }

  renderFolderChoice() {
    const isNew = this.folderSelect.value === NEW_FOLDER;
    this.newFolder.hidden = !isNew;
    this.newFolder.placeholder = this.controller.t('assets.folderName');
    if (isNew && document.activeElement === this.folderSelect) this.newFolder.focus();
  }

  // The folders of the stinger kind, by name.
  folders() {
    const names = (this.assets ?? []).filter((a) => a.kind === this.kind && a.name.includes('/')).map((a) => a.name.split('/')[0]);
    return [...new Set(names)].sort();
  }

  renderGrid() {
    const t = (key, values) => this.controller.t(key, values);
    const grid = document.getElementById('asset-grid');
    const empty = document.getElementById('asset-empty');
    if (this.assets === null) {
      grid.replaceChildren();
      empty.hidden = !this.failed;
      empty.textContent = t('assets.listError');
      return;
    }
    const files = this.assets.filter((asset) => asset.kind === this.kind).sort((a, b) => compareNames(a.name, b.name));
    empty.hidden = files.length > 0 && !this.failed;
    empty.textContent = this.failed ? t('assets.listError') : t('assets.empty');

    const used = new Map(files.map((asset) => [asset.name, this.usesOf(asset)]));
    const seen = new Set();
    const card = (asset) => {
      seen.add(`${asset.kind}/${asset.name}`);
      return this.card(asset, used.get(asset.name));
    };
    if (!this.isFoldered()) {
      grid.replaceChildren(cardGrid(files.map(card)));
    } else {
      // The top level's files, then one group per folder, its frames in order.
      const groups = new Map([['', []]]);
      for (const asset of files) {
        const folder = asset.name.includes('/') ? asset.name.split('/')[0] : '';
        if (!groups.has(folder)) groups.set(folder, []);
        groups.get(folder).push(asset);
      }
      // A folder's frames are in use together: the folder's line says so once.
      const sections = [...groups]
        .filter(([, members]) => members.length > 0)
        .map(([folder, members]) => {
          const uses = folder === '' ? [] : uniqueUses(members.flatMap((a) => used.get(a.name)));
          if (folder !== '') for (const asset of members) used.set(asset.name, []);
          return this.group(folder, members, members.map(card), uses);
        });
      grid.replaceChildren(...sections);
    }
    for (const key of [...this.cards.keys()]) if (key.startsWith(`${this.kind}/`) && !seen.has(key)) this.cards.delete(key);
    this.dropUnusedFonts();
  }

  group(folder, members, cards, uses) {
    const t = (key, values) => this.controller.t(key, values);
    const key = `group:${folder}`;
    const details = this.cards.get(key)?.element ?? document.getElementById('tpl-asset-group').content.firstElementChild.cloneNode(true);
    this.cards.set(key, { element: details });
    details.querySelector('.asset-group-name').textContent = folder === '' ? t('assets.folderRoot') : folder;
    const size = members.reduce((sum, asset) => sum + asset.size, 0);
    const count = folder === '' ? t('assets.files', { n: members.length }) : t('stinger.frames', { n: members.length });
    details.querySelector('.asset-group-meta').textContent = `${count} · ${formatBytes(size)}`;
    const mark = details.querySelector('.asset-group-use');
    mark.textContent = usesText(uses, t);
    mark.hidden = uses.length === 0;
    details.querySelector('.asset-group-body').replaceChildren(cardGrid(cards));
    return details;
  }

  usesOf(asset) {
    return usesOf(asset.kind, asset.name, { documents: this.conn.documents, assets: this.assets ?? [] });
  }

  // A file's card; the one drawn before is kept while the file is the same,
  // so that its picture does not load again.
  card(asset, uses) {
    const t = (key, values) => this.controller.t(key, values);
    const key = `${asset.kind}/${asset.name}`;
    let entry = this.cards.get(key);
    if (!entry || entry.etag !== asset.etag) {
      entry = { etag: asset.etag, element: this.newCard(asset) };
      this.cards.set(key, entry);
    }
    const element = entry.element;
    const shown = this.isFoldered() && asset.name.includes('/') ? asset.name.slice(asset.name.indexOf('/') + 1) : asset.name;
    element.querySelector('.asset-name').textContent = shown;
    element.title = asset.name;
    const facts = [formatBytes(asset.size)];
    if (asset.width > 0 && asset.height > 0) facts.push(`${asset.width}×${asset.height}`);
    element.querySelector('.asset-meta').textContent = facts.join(' · ');
    const mark = element.querySelector('.asset-use');
    mark.hidden = uses.length === 0;
    mark.textContent = usesText(uses, t);
    const remove = element.querySelector('.asset-delete');
    remove.setAttribute('aria-label', t('assets.deleteLabel', { name: asset.name }));
    remove.title = t('assets.delete');
    remove.onclick = () => this.askDelete(asset);
    return element;
  }

  newCard(asset) {
    const element = document.getElementById('tpl-asset').content.firstElementChild.cloneNode(true);
    element.dataset.name = asset.name;
    const thumb = element.querySelector('.asset-thumb');
    const version = `?v=${encodeURIComponent(asset.etag || `${asset.size}-${asset.modified ?? ''}`)}`;
    if (asset.kind === 'imgs/stinger' && isVideo(asset.name)) {
      // A still a moment into the video.
      const video = document.createElement('video');
      video.muted = true;
      video.preload = 'metadata';
      video.playsInline = true;
      video.src = `${assetURL('/', asset.kind, asset.name)}${version}#t=0.5`;
      video.addEventListener('error', () => thumb.classList.add('broken'));
      thumb.append(video);
    } else if (asset.kind.startsWith('imgs/')) {
      const image = document.createElement('img');
      image.alt = '';
      image.loading = 'lazy';
      image.decoding = 'async';
      image.src = assetURL('/', asset.kind, asset.name) + version;
      image.addEventListener('error', () => thumb.classList.add('broken'));
      thumb.append(image);
    } else if (asset.kind === 'fonts') {
      const sample = document.createElement('span');
      sample.className = 'asset-sample';
      sample.textContent = FONT_SAMPLE;
      thumb.append(sample);
      this.showFont(asset, sample, thumb, version);
    } else {
      const icon = document.createElement('span');
      icon.className = 'asset-file-icon';
      icon.textContent = extensionOf(asset.name).slice(1).toUpperCase() || '?';
      thumb.append(icon);
    }
    thumb.dataset.type = asset.kind.startsWith('imgs/') ? 'image' : asset.kind;
    return element;
  }

  // The sample text in the font itself, once it has loaded; a font the
  // browser cannot read keeps the page's own typeface, marked as such.
  showFont(asset, sample, thumb, version) {
    const known = this.fonts.get(asset.name);
    if (known && known.etag === asset.etag) {
      sample.style.fontFamily = `"${known.family}", var(--font-ui)`;
      return;
    }
    if (known) document.fonts.delete(known.face);
    this.fontCount += 1;
    const family = `tarv-asset-${this.fontCount}`;
    const face = new FontFace(family, `url("${assetURL('/', asset.kind, asset.name)}${version}")`);
    this.fonts.set(asset.name, { etag: asset.etag, face, family });
    document.fonts.add(face);
    sample.style.fontFamily = `"${family}", var(--font-ui)`;
    face.load().catch(() => thumb.classList.add('broken'));
  }

  dropUnusedFonts() {
    const names = new Set((this.assets ?? []).filter((a) => a.kind === 'fonts').map((a) => a.name));
    for (const [name, font] of this.fonts) {
      if (names.has(name)) continue;
      document.fonts.delete(font.face);
      this.fonts.delete(name);
    }
  }

  // Deleting asks first, in the page, and says where the file is in use.
  askDelete(asset) {
    const t = (key, values) => this.controller.t(key, values);
    this.deleting = asset;
    document.getElementById('asset-delete-title').textContent = t('assets.deleteTitle', { name: asset.name });
    document.getElementById('asset-delete-text').textContent = t('assets.deleteText', { folder: `data/${asset.kind}` });
    const uses = this.usesOf(asset);
    const box = document.getElementById('asset-delete-uses');
    box.hidden = uses.length === 0;
    document.getElementById('asset-delete-uses-title').textContent = t('assets.usedBy');
    document.getElementById('asset-delete-uses-list').replaceChildren(
      ...uses.map((use) => {
        const item = document.createElement('li');
        item.textContent = t(use.key, use.values);
        return item;
      }),
    );
    this.dialog.returnValue = '';
    this.dialog.showModal();
  }

  async decideDelete() {
    const asset = this.deleting;
    this.deleting = null;
    if (!asset || this.dialog.returnValue !== 'delete') return;
    const t = (key, values) => this.controller.t(key, values);
    const headers = this.conn.clientName ? { 'X-Client-Name': this.conn.clientName } : {};
    let status = 0;
    let text = '';
    try {
      const response = await fetch(assetURL('/api/assets/', asset.kind, asset.name), { method: 'DELETE', headers });
      status = response.status;
      text = (await response.text()).split('\n', 1)[0].trim();
    } catch {
      status = 0;
    }
    if (status === 204 || status === 200) {
      this.controller.showNotice(t('assets.deleted', { name: asset.name }));
    } else if (status === 404) {
      this.controller.showNotice(t('assets.gone', { name: asset.name }));
      this.load();
    } else {
      const { words, detail } = refusal(status, asset.kind, this.kindSpec(asset.kind), text, asset.name);
      this.controller.showRequestError(detail === '' ? words(t) : `${words(t)} (${detail})`);
    }
  }
}

function usesText(uses, t) {
  if (uses.length === 0) return '';
  return t('assets.inUse', { uses: uses.map((use) => t(use.key, use.values)).join(t('history.separator')) });
}

function uniqueUses(uses) {
  const seen = new Map(uses.map((use) => [JSON.stringify(use), use]));
  return [...seen.values()];
}

// The files directly inside a dropped folder, in name order.
async function filesOf(folder) {
  const reader = folder.createReader();
  const entries = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    entries.push(...batch);
  }
  const files = entries.filter((entry) => entry.isFile).sort((a, b) => compareNames(a.name, b.name));
  return Promise.all(files.map(fileOf));
}

function fileOf(entry) {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

function cardGrid(cards) {
  const grid = document.createElement('div');
  grid.className = 'asset-cards';
  grid.append(...cards);
  return grid;
}

// Names in the order people expect: "frame2" before "frame10".
const COLLATOR = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
function compareNames(a, b) {
  return COLLATOR.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

function arrayOf(value) {
  return Array.isArray(value) ? value : [];
}

function isKind(entry) {
  return entry !== null && typeof entry === 'object' && typeof entry.kind === 'string';
}

function kindOf(entry) {
  return {
    extensions: arrayOf(entry.extensions).filter((e) => typeof e === 'string').map((e) => e.toLowerCase()),
    maxBytes: Number.isFinite(entry.maxBytes) ? entry.maxBytes : Infinity,
    extensionMaxBytes: Object.fromEntries(
      Object.entries(entry.extensionMaxBytes ?? {}).filter(([extension, max]) => typeof extension === 'string' && Number.isFinite(max)),
    ),
    folders: entry.folders === true,
  };
}

function isAsset(entry) {
  return (
    entry !== null &&
    typeof entry === 'object' &&
    typeof entry.kind === 'string' &&
    typeof entry.name === 'string' &&
    Number.isFinite(entry.size)
  );
}
