// The uploads of the Assets panel: each file chosen or dropped gets a row
// with its own progress bar and result line. Files go up one at a time, as
// the raw body of a PUT sent with XMLHttpRequest (fetch reports no upload
// progress).
//
// Before anything is sent, the page checks what the list of kinds says (the
// extension, the size) and whether the name is taken: a name that exists
// asks "Replace ...?" in the row and is sent with If-Match and the listed
// ETag; a new name is sent with If-None-Match: *, so that a file made
// meanwhile elsewhere is never overwritten unasked. The server's answer has
// the last word: its refusals are put in the operator's words here.

import { formatBytes, maxBytesOf, refusal } from './asset-words.js';

// A row's states: waiting (queued), asking (replace?), sending, checking
// (sent, the server is answering), ok, refused, skipped.
const FINISHED = new Set(['ok', 'refused', 'skipped']);
// Refusals for a change made meanwhile elsewhere after which the list is read
// and the operator asked again; a list that keeps disagreeing with the server
// ends the row instead.
const MAX_CONFLICTS = 3;

export class AssetUploads {
  // `panel` gives the list (kindSpec, assetNamed, caseTwin, load) and the
  // controller (texts, the client name).
  constructor(panel) {
    this.panel = panel;
    this.controller = panel.controller;
    this.items = [];
    this.active = null;
    this.list = document.getElementById('asset-uploads');
    this.clearButton = document.getElementById('asset-uploads-clear');
    this.clearButton.addEventListener('click', () => this.clearFinished());
    // Many names at once that exist already (a stinger's frames exported
    // anew) are answered with one press.
    this.replaceAllButton = document.getElementById('asset-replace-all');
    this.replaceAllButton.addEventListener('click', () => {
      for (const item of this.items) if (item.state === 'asking') this.confirm(item);
      this.pump();
    });
  }

  // Queues `files` for `kind`, into `folder` ('' for the kind's own folder).
  add(files, kind, folder = '') {
    for (const file of files) {
      const name = folder === '' ? file.name : `${folder}/${file.name}`;
      const item = { file, kind, name, state: 'waiting', percent: 0, words: null, detail: '', etag: null, replacing: false, conflicts: 0 };
      item.element = this.row(item);
      this.items.push(item);
      this.list.append(item.element);
      this.check(item);
      this.draw(item);
    }
    this.drawList();
    this.pump();
  }

  // What the page can tell before sending: a refusal, a question, or a place
  // in the queue.
  check(item) {
    const spec = this.panel.kindSpec(item.kind);
    const extension = extensionOf(item.file.name);
    if (spec && !spec.extensions.includes(extension)) {
      this.finish(item, 'refused', (t) => t('assets.refused.extension', { types: spec.extensions.join(' ') }));
      return;
    }
    if (spec && item.file.size > maxBytesOf(spec, item.name)) {
      this.finish(item, 'refused', refusal(413, item.kind, spec, '', item.name).words);
      return;
    }
    const existing = this.panel.assetNamed(item.kind, item.name);
    if (existing) {
      this.ask(item, existing.etag, (t) => t('assets.replaceQuestion', { name: item.name }));
      return;
    }
    const twin = this.panel.caseTwin(item.kind, item.name);
    if (twin) {
      this.finish(item, 'refused', (t) => t('assets.refused.caseOf', { other: twin.name }));
      return;
    }
    item.state = 'waiting';
    item.etag = null;
  }

  ask(item, etag, words) {
    item.state = 'asking';
    item.etag = etag;
    item.words = words;
  }

  finish(item, state, words, detail = '') {
    item.state = state;
    item.words = words;
    item.detail = detail;
  }

  pump() {
    if (this.active !== null) return;
    const next = this.items.find((item) => item.state === 'waiting');
    if (!next) return;
    this.active = next;
    this.send(next).finally(() => {
      this.active = null;
      this.drawList();
      this.pump();
    });
  }

  async send(item) {
    item.state = 'sending';
    item.percent = 0;
    item.words = null;
    item.replacing = item.etag !== null;
    this.draw(item);
    const { status, text } = await put(item, this.controller.conn.clientName, (percent) => {
      item.percent = percent;
      if (percent >= 100) item.state = 'checking';
      this.draw(item);
    });
    if (status === 200 || status === 201) {
      this.finish(item, 'ok', (t) => t(status === 201 ? 'assets.added' : 'assets.replaced'));
    } else if (status === 412 && item.conflicts < MAX_CONFLICTS) {
      // Someone else added, changed or deleted the file meanwhile: read the
      // list again and ask against what it says now.
      item.conflicts += 1;
      await this.panel.load();
      const existing = this.panel.assetNamed(item.kind, item.name);
      if (existing) {
        const key = item.replacing ? 'assets.changedMeanwhile' : 'assets.addedMeanwhile';
        this.ask(item, existing.etag, (t) => t(key, { name: item.name }));
      } else {
        this.check(item);
      }
    } else {
      const { words, detail } = refusal(status, item.kind, this.panel.kindSpec(item.kind), text, item.name);
      this.finish(item, 'refused', words, detail);
    }
    this.draw(item);
  }

  confirm(item) {
    item.state = 'waiting';
    this.draw(item);
    this.drawList();
  }

  row(item) {
    const element = document.getElementById('tpl-upload').content.firstElementChild.cloneNode(true);
    element.querySelector('.upload-name').textContent = item.name;
    element.querySelector('.upload-replace').addEventListener('click', () => {
      this.confirm(item);
      this.pump();
    });
    element.querySelector('.upload-skip').addEventListener('click', () => {
      this.finish(item, 'skipped', (t) => t('assets.skipped'));
      this.draw(item);
      this.drawList();
    });
    return element;
  }

  draw(item) {
    const t = (key, values) => this.controller.t(key, values);
    const element = item.element;
    // A question waits at the top of the list, where it is seen.
    if (item.state === 'asking' && element.dataset.state !== 'asking') this.list.prepend(element);
    element.dataset.state = item.state;
    element.querySelector('.upload-kind').textContent = t(`assets.kind.${item.kind}`);
    element.querySelector('.upload-size').textContent = formatBytes(item.file.size);
    const percent = item.state === 'ok' || item.state === 'checking' ? 100 : item.percent;
    const bar = element.querySelector('.upload-bar');
    bar.setAttribute('aria-valuenow', String(percent));
    bar.querySelector('span').style.width = `${percent}%`;
    bar.hidden = item.state === 'asking' || item.state === 'skipped' || (item.state === 'refused' && item.percent === 0);
    let words = item.words?.(t) ?? '';
    if (item.state === 'waiting') words = t('assets.waiting');
    if (item.state === 'sending') words = t('assets.uploading', { percent: Math.floor(item.percent) });
    if (item.state === 'checking') words = t('assets.checking');
    element.querySelector('.upload-result').textContent = words;
    const detail = element.querySelector('.upload-detail');
    detail.textContent = item.detail;
    detail.hidden = item.detail === '';
    element.querySelector('.upload-ask').hidden = item.state !== 'asking';
    element.querySelector('.upload-replace span').textContent = t('assets.replace');
    element.querySelector('.upload-skip span').textContent = t('assets.skip');
  }

  drawList() {
    this.list.closest('.uploads').hidden = this.items.length === 0;
    this.clearButton.disabled = !this.items.some((item) => FINISHED.has(item.state));
    const asking = this.items.filter((item) => item.state === 'asking').length;
    this.replaceAllButton.hidden = asking < 2;
    this.replaceAllButton.querySelector('span').textContent = this.controller.t('assets.replaceAll', { n: asking });
  }

  onLanguage() {
    for (const item of this.items) this.draw(item);
    this.drawList();
  }

  clearFinished() {
    for (const item of this.items.filter((i) => FINISHED.has(i.state))) item.element.remove();
    this.items = this.items.filter((item) => !FINISHED.has(item.state));
    this.drawList();
  }
}

// The extension of a file name in lower case with its dot, or ''.
export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot).toLowerCase();
}

// The URL of a file under `base` (the API's or a static mount), each path
// segment of its kind and name escaped.
export function assetURL(base, kind, name) {
  return base + [...kind.split('/'), ...name.split('/')].map(encodeURIComponent).join('/');
}

// Sends the item's file; resolves to the status (0 when the server was not
// reached) and the answer's text, reporting the percent sent on the way.
function put(item, clientName, progress) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('PUT', assetURL('/api/assets/', item.kind, item.name));
    request.setRequestHeader('Content-Type', item.file.type || 'application/octet-stream');
    // A listed file whose ETag the list did not give is replaced as it is.
    if (item.etag === null) request.setRequestHeader('If-None-Match', '*');
    else if (item.etag !== '') request.setRequestHeader('If-Match', item.etag);
    if (clientName) request.setRequestHeader('X-Client-Name', clientName);
    request.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable && event.total > 0) progress((event.loaded / event.total) * 100);
    });
    request.upload.addEventListener('load', () => progress(100));
    request.addEventListener('load', () => resolve({ status: request.status, text: firstLine(request.responseText) }));
    request.addEventListener('error', () => resolve({ status: 0, text: '' }));
    request.addEventListener('abort', () => resolve({ status: 0, text: '' }));
    request.send(item.file);
  });
}

// The server's refusal text is one line for the operator; anything longer
// (an HTML error page of a proxy) is not shown whole.
function firstLine(text) {
  const line = String(text ?? '').split('\n', 1)[0].trim();
  return line.length > 200 ? `${line.slice(0, 200)}…` : line;
}
