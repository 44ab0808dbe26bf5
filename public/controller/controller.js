// The controller page: tabs, the connection indicator, warnings, keyboard
// shortcuts, and the panels, each of which renders from the documents that
// the connection holds. `?view=dock` makes it the docked view: one compact
// page for a narrow dock of the broadcast software, without tabs.

import { changeAuthorName, Connection, pageQuery, storeKey } from '/shared/connection.js';
import { pickLanguage, t, translate } from '/shared/i18n.js';
import { MainPanel } from './main-panel.js';
import { StingerPanel } from './stinger-panel.js';
import { SettingsPanel } from './settings-panel.js';
import { AccessPanel } from './access-panel.js';
import { UpdatesPanel } from './updates-panel.js';
import { controllerName, DevicesPanel } from './devices-panel.js';
import { HistoryPanel } from './history-panel.js';
// The broadcast software as a peer: the OBS cards, the chapters
import { BroadcastPanel } from './broadcast-panel.js';
import { AssetsPanel } from './assets-panel.js';
// Show graphics: the players' teams and images, the logo and the banner
import { ShowGraphics } from './show-graphics.js';
// The match: the Match and Casters cards of the Main view
import { MatchPanel } from './match-panel.js';
// The show's flow: scenes, timers, up next, lower thirds, sponsors
import { FrameClock } from './frame-clock.js';
import { SceneBars } from './scene-bar.js';
import { TimersPanel } from './timers-panel.js';
import { UpNextPanel } from './up-next-panel.js';
import { LowerThirdsPanel } from './lower-thirds-panel.js';
import { SponsorsPanel } from './sponsors-panel.js';

const TABS = ['main', 'flow', 'stinger', 'assets', 'devices', 'settings', 'access', 'updates', 'history'];

// How long a document's warning waits after its next change before it is
// taken down: a failed save is reported right behind the change itself.
const SAVE_ERROR_SETTLE_MS = 600;
const REQUEST_ALERT_MS = 6000;
const NOTICE_MS = 2500;

class Controller {
  constructor() {
    this.conn = new Connection({
      kind: 'controller',
      name: controllerName(),
      clientName: changeAuthorName(),
    });
    this.language = 'ja';
    this.tab = null;
    this.docked = pageQuery('view') === 'dock';
    document.documentElement.dataset.view = this.docked ? 'dock' : 'full';
    // Redraws what runs on the server's clock on every frame.
    this.clock = new FrameClock(this.conn);
    this.saveErrors = new Map(); // store key -> { payload, element, clearTimer }
    this.panels = {
      main: new MainPanel(this),
      stinger: new StingerPanel(this),
      assets: new AssetsPanel(this),
      devices: new DevicesPanel(this),
      settings: new SettingsPanel(this),
      access: new AccessPanel(this),
      updates: new UpdatesPanel(this),
      history: new HistoryPanel(this),
      // Show graphics: not a tab of its own, it renders in the Main view
      graphics: new ShowGraphics(this),
    };
    // The match: made once the show's graphics are, whose image pickers it shares
    this.panels.match = new MatchPanel(this);
    // The show's flow: made after the show's graphics, whose image pickers
    // they share, and the roster of the main panel.
    this.panels.scenes = new SceneBars(this);
    this.panels.timers = new TimersPanel(this);
    this.panels.upNext = new UpNextPanel(this);
    this.panels.lowerThirds = new LowerThirdsPanel(this);
    this.panels.sponsors = new SponsorsPanel(this);
    this.panels.broadcast = new BroadcastPanel(this);

    for (const button of document.querySelectorAll('.tab')) {
      button.addEventListener('click', () => this.selectTab(button.dataset.tab, { remember: true }));
    }
    document.addEventListener('keydown', (event) => this.onKey(event));

    this.conn.on('status', () => this.renderConnection());
    this.conn.on('document', ({ name, initial }) => this.onDocument(name, initial));
    this.conn.on('ready', () => this.onReady());
    this.conn.on('save-error', (payload) => this.showSaveError(payload));
    this.conn.on('update', ({ type }) => this.panels.updates.onMessage(type));
    this.conn.on('files', ({ folder, version }) => {
      for (const panel of Object.values(this.panels)) panel.onFiles?.(folder, version);
    });

    this.applyAppearance();
    this.selectTab(this.docked ? 'dock' : 'main', { remember: false });
    this.renderConnection();
    this.conn.start();
  }

  t(key, values) {
    return t(this.language, key, values);
  }

  // Runs a change request; a refusal shows as a warning for a while.
  send(request) {
    return request.catch((error) => {
      this.showRequestError(error.message);
      throw error;
    });
  }

  onDocument(name, initial) {
    if (name === 'app' || name === 'controller') this.applyAppearance();
    if (!initial) this.settleSaveError(name);
    for (const panel of Object.values(this.panels)) panel.render?.(name);
  }

  onReady() {
    // The tab the operator last used, taken when the page (re)connects only:
    // another controller's tab change must not move this one.
    if (!this.openedOnce) {
      this.openedOnce = true;
      const last = this.conn.documents.controller?.lastTab;
      if (!this.docked && TABS.includes(last)) this.selectTab(last, { remember: false });
    }
    for (const panel of Object.values(this.panels)) panel.render?.(null);
  }

  applyAppearance() {
    const app = this.conn.documents.app;
    const controller = this.conn.documents.controller;
    const language = pickLanguage(app, 'controller');
    const root = document.documentElement;
    root.dataset.theme = app?.theme?.controller === 'light' ? 'light' : 'default';
    const density = controller?.uiDensity;
    root.dataset.density = ['compact', 'comfortable'].includes(density) ? density : 'normal';
    if (language !== this.language || !this.translated) {
      this.language = language;
      this.translated = true;
      root.lang = language;
      translate(document, language);
      document.title = this.t('app.title');
      this.renderConnection();
      for (const entry of this.saveErrors.values()) this.fillSaveError(entry);
      for (const panel of Object.values(this.panels)) panel.onLanguage?.();
    }
  }

  // The docked view has one "tab" of its own, which the tab bar does not
  // offer.
  selectTab(tab, { remember }) {
    if (!(TABS.includes(tab) || (tab === 'dock' && this.docked))) return;
    this.tab = tab;
    for (const button of document.querySelectorAll('.tab')) {
      button.setAttribute('aria-selected', String(button.dataset.tab === tab));
    }
    for (const panel of document.querySelectorAll('.panel')) {
      panel.hidden = panel.dataset.panel !== tab;
    }
    for (const [name, panel] of Object.entries(this.panels)) if (name !== tab) panel.onHide?.();
    this.panels[tab]?.onShow?.();
    if (remember && this.conn.documents.controller?.lastTab !== tab) {
      this.send(this.conn.mergePatch('controller', { lastTab: tab })).catch(() => {});
    }
  }

  renderConnection() {
    const element = document.getElementById('connection');
    element.dataset.status = this.conn.status;
    element.querySelector('.conn-text').textContent = this.t(`conn.${this.conn.status}`);
  }

  onKey(event) {
    const target = event.target;
    const typing = target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target.isContentEditable;
    // Ctrl+Z (Cmd+Z): undo the show state's latest change. In a text field
    // it stays the field's own undo.
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && (event.key ?? '').toLowerCase() === 'z') {
      if (typing) return;
      event.preventDefault();
      if (!event.repeat) this.panels.history.undo();
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey || event.repeat) return;
    if (typing) return;
    const action = {
      q: () => this.panels.main.addScore(1, 1),
      a: () => this.panels.main.addScore(1, -1),
      p: () => this.panels.main.addScore(2, 1),
      l: () => this.panels.main.addScore(2, -1),
      s: () => this.panels.main.swap(),
      t: () => this.panels.stinger.play(),
      w: () => this.panels.stinger.win(),
    }[(event.key ?? '').toLowerCase()];
    if (action) {
      event.preventDefault();
      action();
    }
  }

  // A failed save stays on screen until a later change of that document is
  // saved, that is, until a change arrives without a failure behind it.
  showSaveError(payload) {
    const key = typeof payload.key === 'string' ? payload.key : 'state';
    let entry = this.saveErrors.get(key);
    if (!entry) {
      const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
      element.classList.add('save-error');
      element.dataset.key = key;
      document.getElementById('alerts').append(element);
      entry = { element };
      this.saveErrors.set(key, entry);
    }
    clearTimeout(entry.clearTimer);
    entry.clearTimer = 0;
    entry.payload = payload;
    this.fillSaveError(entry);
  }

  fillSaveError(entry) {
    const { payload, element } = entry;
    const time = Number.isFinite(payload.time) ? new Date(payload.time).toLocaleTimeString(this.language) : '';
    element.querySelector('.alert-title').textContent = this.t('saveError.title');
    element.querySelector('.alert-text').textContent = this.t('saveError.text', {
      doc: this.t(`saveError.doc.${element.dataset.key}`),
      time,
      error: String(payload.error ?? ''),
    });
  }

  settleSaveError(name) {
    const key = storeKey(name);
    const entry = this.saveErrors.get(key);
    if (!entry || entry.clearTimer) return;
    entry.clearTimer = setTimeout(() => {
      entry.element.remove();
      this.saveErrors.delete(key);
    }, SAVE_ERROR_SETTLE_MS);
  }

  // A short confirmation or remark that goes away by itself.
  showNotice(message) {
    const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
    element.classList.add('notice');
    element.setAttribute('role', 'status');
    element.querySelector('.alert-title').remove();
    element.querySelector('.alert-text').textContent = message;
    document.getElementById('alerts').append(element);
    setTimeout(() => element.remove(), NOTICE_MS);
  }

  showRequestError(message) {
    const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
    element.classList.add('request');
    element.querySelector('.alert-title').textContent = this.t('request.failed');
    element.querySelector('.alert-text').textContent = message;
    document.getElementById('alerts').append(element);
    setTimeout(() => element.remove(), REQUEST_ALERT_MS);
  }
}

window.tarvController = new Controller();
