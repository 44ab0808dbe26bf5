// The broadcast software as a peer, as the server's link to it reports it
// (GET /api/broadcast, then each `broadcast:update`): its state in words in
// Settings, with the password's "set" / "not set" (never the value) and the
// OBS scene each show scene switches with; in Main and the docked view the
// show scene and the OBS scene that are live, OBS's scenes as buttons, its
// streaming and recording with their running times, and "Save replay"; the
// warning while the game is live and no overlay source is on air; and the
// chapter list of the Flow tab. The devices panel reads `status` for its
// OBS row.

import { getJSON } from '/shared/connection.js';
import { readScene, SCENES } from '/shared/flow-members.js';
import { setText } from './frame-clock.js';

// The states of the link that the page has words of its own for; any other
// is shown in the server's words.
const LINK_STATES = ['off', 'connecting', 'connected', 'wrong-password', 'unreachable', 'reconnecting'];
const OUTPUTS = ['streaming', 'recording'];
// How long the overlay may be off air in the game before the warning shows:
// a change of scene under a stinger switches OBS only at the stinger's
// cover point, and its tally follows a moment later.
const OFF_AIR_SETTLE_MS = 3000;

export class BroadcastPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    // What the server last said, or null before it has (or when it has no
    // such route).
    this.status = null;
    this.readFailed = false;
    this.passwordSet = null; // as the server last said, or null
    this.warning = null;
    this.warningTimer = 0;
    this.replaying = false;
    this.replayFile = '';
    this.chaptersSeen = undefined;

    const template = document.getElementById('tpl-obs-card').content.firstElementChild;
    this.cards = [...document.querySelectorAll('[data-obs-card]')].map((holder) => {
      const card = template.cloneNode(true);
      holder.append(card);
      card.querySelector('.obs-replay-btn').addEventListener('click', () => this.saveReplay());
      return card;
    });

    this.link = document.getElementById('obs-link');
    this.passwordState = document.getElementById('obs-password-state');
    this.passwordInput = document.getElementById('obs-password');
    document.getElementById('obs-password-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.setPassword();
    });
    document.getElementById('obs-password-clear').addEventListener('click', () => this.clearPassword());
    this.mapping = document.getElementById('obs-mapping');
    this.mappingRows = SCENES.map((scene) => {
      const row = document.getElementById('tpl-obs-mapping').content.firstElementChild.cloneNode(true);
      const select = row.querySelector('select');
      select.id = `obs-scene-for-${scene}`;
      select.dataset.scene = scene;
      select.addEventListener('change', () => this.map(scene, select.value));
      this.mapping.append(row);
      return { scene, row, select };
    });

    this.chaptersText = document.getElementById('chapters-text');
    this.chaptersHint = document.getElementById('chapters-hint');
    document.getElementById('chapters-copy').addEventListener('click', () => this.copyChapters());

    // Read after each (re)connect; the link's own changes come as messages.
    // A desk that does not use OBS asks nothing.
    this.conn.on('ready', () => {
      if (this.enabled) this.read();
      this.readChapters();
    });
    this.conn.on('broadcast', (payload) => this.update(payload));
    this.conn.on('clients', () => this.renderWarning());
    controller.clock.add((now) => this.drawTimes(now));
  }

  t(key, values) {
    return this.controller.t(key, values);
  }

  async read() {
    try {
      this.update(await getJSON('/api/broadcast'));
    } catch {
      // A server without the link, or a link lost: the last picture stays,
      // and a server that never answered says so.
      if (this.status === null) {
        this.readFailed = true;
        this.renderAll();
      }
    }
  }

  update(status) {
    if (status === null || typeof status !== 'object') return;
    this.status = status;
    this.readFailed = false;
    if (typeof status.passwordSet === 'boolean') this.passwordSet = status.passwordSet;
    const replay = status.lastReplay;
    if (replay && typeof replay.file === 'string') this.replayFile = replay.file;
    this.renderAll();
  }

  // Whether the app config switches the link on.
  get enabled() {
    return this.conn.documents.app?.obs?.enabled === true;
  }

  get connected() {
    return this.status?.link?.state === 'connected';
  }

  get scenes() {
    return Array.isArray(this.status?.scenes) ? this.status.scenes.filter((name) => typeof name === 'string') : [];
  }

  onLanguage() {
    this.renderAll();
  }

  render(name) {
    if (name === 'state' || name === null) {
      this.renderCards();
      this.renderWarning();
      const chapters = JSON.stringify(this.conn.documents.state?.chapters ?? null);
      if (chapters !== this.chaptersSeen && this.chaptersSeen !== undefined) this.readChapters();
      this.chaptersSeen = chapters;
    }
    if (name === 'app' || name === null) {
      // Switched on here or elsewhere: the link's picture from now on.
      if (name === 'app' && this.enabled && this.status?.enabled !== true) this.read();
      this.renderLink();
      this.renderMapping();
    }
  }

  renderAll() {
    this.renderLink();
    this.renderMapping();
    this.renderCards();
    this.renderWarning();
    this.controller.panels.devices?.renderList();
  }

  // The link's state in words, the page's own where it has them.
  linkWords() {
    if (this.status === null) return this.t(this.readFailed ? 'obs.link.unknown' : this.enabled ? 'obs.link.connecting' : 'obs.link.off');
    const link = this.status.link ?? {};
    const state = typeof link.state === 'string' ? link.state : '';
    if (state === 'connected') return this.t('obs.link.connected', { version: typeof link.obsVersion === 'string' ? link.obsVersion : '' }).trim();
    if (LINK_STATES.includes(state)) return this.t(`obs.link.${state}`);
    return this.t('obs.link.error', { words: typeof link.words === 'string' ? link.words : state });
  }

  linkState() {
    if (this.status === null) return 'unknown';
    const state = this.status.link?.state;
    return typeof state === 'string' ? state : 'error';
  }

  renderLink() {
    this.link.dataset.state = this.linkState();
    setText(this.link.querySelector('.obs-link-words'), this.linkWords());
    const set = this.passwordSet;
    this.passwordState.dataset.set = typeof set === 'boolean' ? String(set) : 'unknown';
    setText(this.passwordState, typeof set === 'boolean' ? this.t(set ? 'obs.passwordSet' : 'obs.passwordNotSet') : '');
    this.passwordInput.placeholder = this.t('obs.passwordNew');
  }

  // A select per show scene: none, OBS's scenes, and a scene named that OBS
  // does not have (kept, and said so).
  renderMapping() {
    const named = this.conn.documents.app?.obs?.scenes ?? {};
    const scenes = this.scenes;
    for (const { scene, row, select } of this.mappingRows) {
      setText(row.querySelector('.obs-mapping-scene'), this.t(`scene.${scene}`));
      if (document.activeElement === select) continue;
      const chosen = typeof named[scene] === 'string' ? named[scene] : '';
      const options = [['', this.t('obs.mappingNone')], ...scenes.map((name) => [name, name])];
      if (chosen !== '' && !scenes.includes(chosen)) options.push([chosen, this.t('obs.mappingMissing', { name: chosen })]);
      select.replaceChildren(
        ...options.map(([value, text]) => {
          const option = document.createElement('option');
          option.value = value;
          option.textContent = text;
          return option;
        }),
      );
      select.value = chosen;
    }
  }

  map(scene, name) {
    const patch = { obs: { scenes: { [scene]: name === '' ? null : name } } };
    this.controller.send(this.conn.mergePatch('app', patch)).catch(() => this.renderMapping());
  }

  renderCards() {
    const status = this.status;
    const enabled = status?.enabled === true;
    const show = readScene(this.conn.documents.state).scene;
    const program = typeof status?.programScene === 'string' && this.connected ? status.programScene : '';
    for (const card of this.cards) {
      card.hidden = !enabled;
      card.dataset.state = this.linkState();
      setText(card.querySelector('.obs-live-show'), this.t(`scene.${show}`));
      setText(card.querySelector('.obs-live-obs'), program || this.t('obs.none'));
      setText(card.querySelector('.obs-link-mini'), this.connected ? '' : this.linkWords());
      this.renderSceneButtons(card.querySelector('.obs-scene-buttons'), program);
      for (const output of OUTPUTS) {
        const element = card.querySelector(`[data-output="${output}"]`);
        const active = this.connected && status?.[output]?.active === true;
        element.dataset.active = String(active);
        element.dataset.paused = String(active && status[output].paused === true);
      }
      const replay = card.querySelector('.obs-replay-btn');
      const buffer = this.connected && status?.replayBuffer?.active === true;
      replay.disabled = !buffer || this.replaying;
      replay.title = buffer ? '' : this.t('obs.replayOff');
      const file = card.querySelector('.obs-replay-file');
      const fileText = this.replaying ? this.t('obs.replaySaving') : this.replayFile ? this.t('obs.replaySaved', { file: this.replayFile }) : '';
      file.hidden = fileText === '';
      setText(file, fileText);
    }
  }

  // One button per OBS scene, in OBS's order, the program scene pressed;
  // made anew only when the list changes.
  renderSceneButtons(group, program) {
    const scenes = this.connected ? this.scenes : [];
    const key = JSON.stringify(scenes);
    if (group.dataset.scenes !== key) {
      group.dataset.scenes = key;
      group.replaceChildren(
        ...scenes.map((name) => {
          const button = document.createElement('button');
          button.className = 'obs-scene-btn';
          button.textContent = name;
          button.dataset.name = name;
          button.addEventListener('click', () => this.switchTo(name));
          return button;
        }),
      );
    }
    for (const button of group.children) button.setAttribute('aria-pressed', String(button.dataset.name === program));
  }

  switchTo(name) {
    if (name === this.status?.programScene) return;
    this.controller.send(this.conn.send('POST', `/api/broadcast/scene?name=${encodeURIComponent(name)}`)).catch(() => {});
  }

  async saveReplay() {
    if (this.replaying) return;
    this.replaying = true;
    this.renderCards();
    try {
      const answer = JSON.parse(await this.controller.send(this.conn.send('POST', '/api/broadcast/replay')));
      if (typeof answer?.file === 'string') this.replayFile = answer.file;
    } catch {
      // The warning says why.
    } finally {
      this.replaying = false;
      this.renderCards();
    }
  }

  // The password goes to the server and is forgotten here at once.
  async setPassword() {
    const text = this.passwordInput.value;
    if (text === '') return;
    this.passwordInput.value = '';
    await this.sendPassword('PUT', text, 'obs.passwordSaved');
  }

  clearPassword() {
    this.passwordInput.value = '';
    return this.sendPassword('DELETE', undefined, 'obs.passwordCleared');
  }

  async sendPassword(method, text, notice) {
    try {
      const answer = JSON.parse(await this.controller.send(this.conn.send(method, '/api/broadcast/password', 'text/plain; charset=utf-8', undefined, {}, text)));
      if (typeof answer?.passwordSet === 'boolean') this.passwordSet = answer.passwordSet;
      this.renderLink();
      this.controller.showNotice(this.t(notice));
    } catch {
      // The warning says why.
    }
  }

  // The running times, on every frame, from when each output started on the
  // server's clock.
  drawTimes(now) {
    for (const card of this.cards) {
      if (card.hidden) continue;
      for (const output of OUTPUTS) {
        const state = this.status?.[output];
        const element = card.querySelector(`[data-output="${output}"] .obs-output-time`);
        let text = this.t('obs.outputOff');
        if (this.connected && state?.active === true) {
          text = Number.isFinite(state.since) ? runningTime(now - state.since) : '';
          if (state.paused === true) text = `${text} · ${this.t('obs.paused')}`;
        }
        setText(element, text);
      }
    }
  }

  // Whether any overlay is on air: a source OBS has on program, or an
  // overlay page whose browser source said it is active.
  overlayOnAir() {
    const tally = Array.isArray(this.status?.tally) ? this.status.tally : [];
    const clients = this.conn.clients ?? [];
    return tally.some((entry) => entry?.onAir === true) || clients.some((client) => client.kind === 'overlay' && client.onAir === true);
  }

  // Only while OBS is connected does the page know what is on program; with
  // no overlay connected at all, the devices panel's warning says it.
  renderWarning() {
    const game = readScene(this.conn.documents.state).scene === 'game';
    const clients = this.conn.clients;
    const overlays = clients === null || clients.some((client) => client.kind === 'overlay');
    const missing = this.connected && this.status?.enabled !== false && game && overlays && !this.overlayOnAir();
    if (!missing) {
      clearTimeout(this.warningTimer);
      this.warningTimer = 0;
      this.warning?.remove();
      this.warning = null;
      return;
    }
    if (this.warning === null && this.warningTimer === 0) {
      this.warningTimer = setTimeout(() => this.showWarning(), OFF_AIR_SETTLE_MS);
    }
    if (this.warning !== null) this.fillWarning();
  }

  showWarning() {
    this.warningTimer = 0;
    if (this.warning === null) {
      const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
      element.classList.add('no-on-air');
      document.getElementById('alerts').prepend(element);
      this.warning = element;
    }
    this.fillWarning();
  }

  fillWarning() {
    setText(this.warning.querySelector('.alert-title'), this.t('noOnAir.title'));
    setText(this.warning.querySelector('.alert-text'), this.t('noOnAir.text'));
  }

  // The state holds the chapters; the server writes them as text. None
  // kept, nothing to ask.
  async readChapters() {
    let text = '';
    const chapters = this.conn.documents.state?.chapters;
    if (chapters !== null && typeof chapters === 'object') {
      try {
        const response = await fetch('/api/chapters?format=text');
        if (response.ok) text = await response.text();
      } catch {
        // As none.
      }
    }
    this.chaptersText.value = text.replace(/\s+$/, '');
    this.renderChaptersHint();
  }

  renderChaptersHint() {
    const by = this.conn.documents.state?.chapters?.by;
    const kept = this.chaptersText.value !== '';
    const words = kept ? [this.t('chapters.hint'), ['stream', 'record'].includes(by) ? this.t(`chapters.by.${by}`) : ''] : [this.t('chapters.empty')];
    setText(this.chaptersHint, words.filter((w) => w !== '').join(' · '));
    document.getElementById('chapters-copy').disabled = !kept;
  }

  // The clipboard API needs a secure context (this machine's own address);
  // elsewhere the selected text is copied the old way.
  async copyChapters() {
    const text = this.chaptersText.value;
    if (text === '') return;
    try {
      await navigator.clipboard.writeText(`${text}\n`);
    } catch {
      this.chaptersText.select();
      document.execCommand('copy');
    }
    this.controller.showNotice(this.t('chapters.copied'));
  }
}

// "0:05:07", hours always shown, as OBS shows its own.
export function runningTime(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const two = (n) => String(n).padStart(2, '0');
  return `${Math.floor(seconds / 3600)}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}
