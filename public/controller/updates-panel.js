// The updates panel: the update checker's state, a check on demand and the
// download page of a newer release. A check that ends anywhere (the one at
// start, another controller's) is announced on the WebSocket.

import { getJSON } from '/shared/connection.js';

export class UpdatesPanel {
  constructor(controller) {
    this.controller = controller;
    this.state = null;
    this.checking = false;
    this.checkButton = document.getElementById('update-check');
    this.checkButton.addEventListener('click', () => this.check());
    document.getElementById('update-download').addEventListener('click', () => {
      this.controller.send(postJSON('/api/update/open-download-page')).catch(() => {});
    });
  }

  onShow() {
    this.load();
  }

  onMessage(type) {
    if (type === 'update/check-complete') this.load();
  }

  onLanguage() {
    this.renderState();
  }

  async load() {
    try {
      this.state = (await getJSON('/api/update')).data ?? null;
      this.failed = false;
    } catch {
      this.failed = true;
    }
    this.renderState();
  }

  async check() {
    this.checking = true;
    this.renderState();
    try {
      this.state = (await this.controller.send(postJSON('/api/update/check'))).data ?? null;
    } catch {
      // Shown by send; the state is read again below.
    }
    this.checking = false;
    await this.load();
  }

  renderState() {
    const t = (key, values) => this.controller.t(key, values);
    const state = this.state ?? {};
    const status = this.checking ? 'checking' : state.status;
    document.getElementById('update-status').textContent = this.failed
      ? t('updates.error')
      : typeof status === 'string'
        ? t(`updates.status.${status}`)
        : '—';
    document.getElementById('update-current').textContent = state.currentVersion || '—';
    document.getElementById('update-latest').textContent = state.latestVersion || '—';
    this.checkButton.disabled = this.checking;
    this.checkButton.querySelector('span').textContent = t(this.checking ? 'updates.checking' : 'updates.check');

    const news = document.getElementById('update-news');
    const available = state.status === 'success' && state.updateAvailable === true;
    news.hidden = state.status !== 'success';
    news.textContent = available ? `${t('updates.available')}: ${state.latestVersion}` : t('updates.latestAlready');
    document.getElementById('update-download').hidden = !available;
    const notes = document.getElementById('update-notes');
    const notesURL = typeof state.releaseNoteUrl === 'string' && /^https?:\/\//i.test(state.releaseNoteUrl) ? state.releaseNoteUrl : '';
    notes.hidden = notesURL === '';
    if (notesURL) notes.href = notesURL;
  }
}

async function postJSON(url) {
  const response = await fetch(url, { method: 'POST' });
  const text = await response.text();
  if (!response.ok) throw new Error(text.trim() || `${response.status}`);
  return JSON.parse(text);
}
