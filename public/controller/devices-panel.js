// The devices panel: every page connected to the server (kind, name, address,
// since when, round trip; an overlay in a browser source "on air" or "off
// air"), the link to the broadcast software with the overlay sources it
// found, this controller's own name, and the warning that stays up while no
// overlay is connected.

import { pageQuery } from '/shared/connection.js';

const NAME_KEY = 'tarv.controllerName';
// The server keeps at most this many bytes of a name.
const NAME_BYTES = 64;
const KIND_ORDER = ['overlay', 'preview', 'controller'];
const TICK_MS = 20000;
// Round trips up to these are shown as good and fair; longer ones as poor.
const RTT_GOOD_MS = 80;
const RTT_FAIR_MS = 250;

// This controller's name in the server's list: its URL's `name`, or the one
// the operator gave it on this device, or none.
export function controllerName() {
  const given = pageQuery('name');
  if (given !== '') return limitBytes(given, NAME_BYTES);
  try {
    return limitBytes(localStorage.getItem(NAME_KEY) ?? '', NAME_BYTES);
  } catch {
    return '';
  }
}

export class DevicesPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.tick = 0;
    this.warning = null;
    this.nameInput = document.getElementById('device-name');
    this.nameInput.value = controllerName();
    this.nameInput.addEventListener('change', () => this.rename());
    this.nameInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') this.nameInput.blur();
    });
    this.conn.on('clients', () => this.renderAll());
    this.conn.on('identity', () => this.renderList());
  }

  get visible() {
    return this.controller.tab === 'devices';
  }

  onShow() {
    this.renderList();
    clearInterval(this.tick);
    // "Connected for" moves on while the list is in view.
    this.tick = setInterval(() => (this.visible ? this.renderList() : clearInterval(this.tick)), TICK_MS);
  }

  onLanguage() {
    this.nameInput.placeholder = this.controller.t('devices.noName');
    this.renderAll();
  }

  // A new name is taken at the next link: the server reads it from the
  // upgrade request, so the link is made anew at once.
  rename() {
    const name = limitBytes(this.nameInput.value.trim(), NAME_BYTES);
    this.nameInput.value = name;
    try {
      if (name === '') localStorage.removeItem(NAME_KEY);
      else localStorage.setItem(NAME_KEY, name);
    } catch {
      // Without storage the name holds until the page is closed.
    }
    this.conn.reconnect({ name });
  }

  renderAll() {
    this.renderWarning();
    this.renderCount();
    this.renderList();
  }

  // Only a list from the server tells that no overlay is there; while the
  // link is down the connection indicator says enough. A controller's
  // preview is no overlay: the stream shows nothing of it.
  renderWarning() {
    const clients = this.conn.clients;
    const missing = clients !== null && !clients.some((client) => client.kind === 'overlay');
    if (!missing) {
      this.warning?.remove();
      this.warning = null;
      return;
    }
    if (this.warning === null) {
      const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
      element.classList.add('no-overlay');
      document.getElementById('alerts').prepend(element);
      this.warning = element;
    }
    this.warning.querySelector('.alert-title').textContent = this.controller.t('noOverlay.title');
    this.warning.querySelector('.alert-text').textContent = this.controller.t('noOverlay.text');
  }

  renderCount() {
    const count = document.getElementById('devices-count');
    const clients = this.conn.clients;
    count.hidden = clients === null;
    count.textContent = clients === null ? '' : String(clients.length);
  }

  renderList() {
    const intro = document.getElementById('devices-intro');
    const list = document.getElementById('devices-list');
    const clients = this.conn.clients;
    intro.textContent = this.controller.t(clients === null ? 'devices.offline' : 'devices.intro');
    if (clients === null) {
      list.replaceChildren();
      return;
    }
    const rank = (client) => {
      const at = KIND_ORDER.indexOf(client.kind);
      return at < 0 ? KIND_ORDER.length : at;
    };
    const sorted = [...clients].sort((a, b) => rank(a) - rank(b) || (a.joinedAt ?? 0) - (b.joinedAt ?? 0) || a.id - b.id);
    const template = document.getElementById('tpl-device');
    const now = Date.now();
    const cards = sorted.map((client) => this.renderDevice(template.content.firstElementChild.cloneNode(true), client, now));
    const obs = this.renderObs();
    list.replaceChildren(...(obs ? [obs] : []), ...cards);
  }

  // The link to the broadcast software as a row of its own, while it is
  // switched on: its state in words, where, the program scene, and each
  // source that loads the overlay, on air or off air.
  renderObs() {
    const broadcast = this.controller.panels.broadcast;
    const status = broadcast?.status;
    if (!status || status.enabled !== true) return null;
    const t = (key, values) => this.controller.t(key, values);
    const card = document.getElementById('tpl-device-obs').content.firstElementChild.cloneNode(true);
    card.dataset.state = broadcast.linkState();
    card.querySelector('.device-kind').textContent = t('devices.kind.obs');
    card.querySelector('.device-name').textContent = broadcast.linkWords();
    card.querySelector('.label-address').textContent = t('devices.obsAddress');
    card.querySelector('.device-address').textContent = `${status.host ?? ''}:${status.port ?? ''}`;
    card.querySelector('.label-program').textContent = t('devices.obsProgram');
    card.querySelector('.device-program').textContent = broadcast.connected && typeof status.programScene === 'string' ? status.programScene : t('obs.none');
    card.querySelector('.label-sources').textContent = t('devices.obsSources');
    const tally = broadcast.connected && Array.isArray(status.tally) ? status.tally.filter((entry) => typeof entry?.input === 'string') : [];
    const sources = card.querySelector('.device-sources');
    if (tally.length === 0) {
      const none = document.createElement('li');
      none.className = 'hint';
      none.textContent = broadcast.connected ? t('devices.obsSourcesNone') : t('obs.none');
      sources.append(none);
    }
    for (const entry of tally) {
      const item = document.createElement('li');
      item.className = 'device-source';
      const name = document.createElement('span');
      name.textContent = entry.input;
      const scenes = Array.isArray(entry.scenes) ? entry.scenes.filter((scene) => typeof scene === 'string') : [];
      const detail = document.createElement('span');
      detail.className = 'hint';
      detail.textContent = [entry.visible === true ? t('devices.obsVisible') : '', scenes.length > 0 ? t('devices.obsIn', { scenes: scenes.join(', ') }) : ''].filter((w) => w !== '').join(' · ');
      item.append(airMark(entry.onAir === true, t), name, detail);
      sources.append(item);
    }
    return card;
  }

  renderDevice(card, client, now) {
    const t = (key, values) => this.controller.t(key, values);
    const kind = typeof client.kind === 'string' ? client.kind : '';
    const name = typeof client.name === 'string' ? client.name : '';
    card.dataset.id = String(client.id);
    card.dataset.kind = kind;
    card.querySelector('.device-kind').textContent = KIND_ORDER.includes(kind) ? t(`devices.kind.${kind}`) : kind || t('devices.kind.none');
    const nameElement = card.querySelector('.device-name');
    nameElement.textContent = name || t('devices.noName');
    nameElement.classList.toggle('unnamed', name === '');
    const self = client.id === this.conn.clientId;
    card.classList.toggle('self', self);
    card.querySelector('.device-self').hidden = !self;
    card.querySelector('.device-self').textContent = t('devices.self');
    // What an overlay in a browser source said of itself; nothing elsewhere.
    const air = card.querySelector('.device-air');
    air.hidden = typeof client.onAir !== 'boolean';
    if (!air.hidden) air.replaceWith(airMark(client.onAir, t));

    card.querySelector('.label-address').textContent = t('devices.address');
    card.querySelector('.label-since').textContent = t('devices.since');
    card.querySelector('.label-rtt').textContent = t('devices.rtt');
    const address = typeof client.address === 'string' ? client.address : '';
    card.querySelector('.device-address').textContent = address;
    const local = card.querySelector('.device-local');
    local.hidden = !isLoopback(address);
    local.textContent = t('devices.local');
    card.querySelector('.device-since').textContent = Number.isFinite(client.joinedAt) ? this.since(client.joinedAt, now) : '—';
    const rtt = card.querySelector('.device-rtt');
    if (Number.isFinite(client.rttMs)) {
      rtt.textContent = `${client.rttMs < 10 ? client.rttMs.toFixed(1) : Math.round(client.rttMs)} ms`;
      rtt.dataset.quality = client.rttMs <= RTT_GOOD_MS ? 'good' : client.rttMs <= RTT_FAIR_MS ? 'fair' : 'poor';
    } else {
      rtt.textContent = t('devices.rttNone');
      rtt.dataset.quality = 'none';
    }
    return card;
  }

  // The time of day the page joined, and for how long it has been connected.
  since(joinedAt, now) {
    const time = new Date(joinedAt).toLocaleTimeString(this.controller.language, { hour: '2-digit', minute: '2-digit' });
    const minutes = Math.max(0, Math.floor((now - joinedAt) / 60000));
    const span =
      minutes < 1
        ? this.controller.t('devices.forMoments')
        : minutes < 60
          ? this.controller.t('devices.forMinutes', { n: minutes })
          : this.controller.t('devices.forHours', { h: Math.floor(minutes / 60), m: minutes % 60 });
    return `${time} · ${span}`;
  }
}

function airMark(onAir, t) {
  const mark = document.createElement('span');
  mark.className = 'device-air';
  mark.dataset.onAir = String(onAir);
  mark.textContent = t(onAir ? 'devices.onAir' : 'devices.offAir');
  return mark;
}

function isLoopback(address) {
  return address === '::1' || address.startsWith('127.') || address.startsWith('::ffff:127.');
}

// The longest start of `text` that takes at most `limit` bytes in UTF-8,
// never cutting a character in two.
export function limitBytes(text, limit) {
  const encoder = new TextEncoder();
  if (encoder.encode(text).length <= limit) return text;
  let bytes = 0;
  let end = 0;
  for (const character of text) {
    bytes += encoder.encode(character).length;
    if (bytes > limit) break;
    end += character.length;
  }
  return text.slice(0, end);
}
