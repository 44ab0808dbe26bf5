// The access panel: the LAN URLs of the pages, each with a QR code that a
// tablet's camera can open. In "paired" mode the desk PC sees pairing links
// instead (they carry the key) and can unpair every device; other devices
// are told where pairing happens. In "local" mode it says that LAN access
// is off and how to turn it on.

import { getJSON } from '/shared/connection.js';
import qrcode from '/shared/vendor/qrcode-generator.mjs';

const SVG = 'http://www.w3.org/2000/svg';
const UNPAIR_ARM_MS = 4000;

export class AccessPanel {
  constructor(controller) {
    this.controller = controller;
    this.info = null;
    this.pairing = null; // the pairing document, on the desk PC in "paired" mode
    this.pairingRefused = false;
    this.shows = 0;
  }

  // Showing the panel fetches it again; the list is marked busy meanwhile.
  // Only the latest of overlapping fetches draws, and each drawing replaces
  // the cards (an armed unpair button among them).
  async onShow() {
    const list = document.getElementById('access-list');
    const show = ++this.shows;
    list.setAttribute('aria-busy', 'true');
    const info = await getJSON('/api/access-info').catch(() => null);
    let pairing = null;
    let pairingRefused = false;
    if (info?.access === 'paired') {
      // Only the desk PC gets the pairing links; every other device a 403.
      const response = await fetch('/api/pairing').catch(() => null);
      pairing = response?.ok ? await response.json().catch(() => null) : null;
      pairingRefused = pairing === null;
    }
    if (show !== this.shows) return;
    Object.assign(this, { info, failed: info === null, pairing, pairingRefused });
    this.render();
    list.removeAttribute('aria-busy');
  }

  onLanguage() {
    if (this.info !== null || this.failed) this.render();
  }

  render() {
    const intro = document.getElementById('access-intro');
    const list = document.getElementById('access-list');
    const mode = this.info?.access ?? 'lan';
    intro.textContent = this.controller.t(`access.intro.${mode}`);
    if (this.info === null) {
      list.replaceChildren(note(this.controller.t('access.error'), 'hint'));
      return;
    }
    if (mode === 'local') {
      list.replaceChildren(note(this.controller.t('access.localOff'), 'notice'));
      return;
    }
    const urls = this.pairing ?? { controller: this.info.controllerUrl, overlay: this.info.overlayUrl };
    const entries = [
      ['access.controller', urls.controller],
      ['access.overlay', urls.overlay],
    ].filter(([, url]) => typeof url === 'string' && url !== '');
    const cards = entries.map(([title, url]) => this.card(title, url));
    if (this.pairing !== null) cards.push(this.unpairCard());
    if (this.pairingRefused) cards.unshift(note(this.controller.t('access.pairingElsewhere'), 'notice'));
    list.replaceChildren(...cards);
  }

  card(title, url) {
    const template = document.getElementById('tpl-access');
    const card = template.content.firstElementChild.cloneNode(true);
    card.querySelector('.access-title').textContent = this.controller.t(title);
    const link = card.querySelector('.access-url');
    link.href = url;
    link.textContent = url;
    card.querySelector('.qr').append(qrSVG(url));
    const copy = card.querySelector('.access-copy');
    copy.textContent = this.controller.t('access.copy');
    copy.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(url);
        copy.textContent = this.controller.t('access.copied');
      } catch {
        // No clipboard outside a secure context: select the text instead.
        getSelection().selectAllChildren(link);
      }
    });
    return card;
  }

  // "Unpair every device": the first press arms it, a second one within a
  // few seconds replaces the key, which disconnects every paired device.
  unpairCard() {
    const template = document.getElementById('tpl-unpair');
    const card = template.content.firstElementChild.cloneNode(true);
    card.querySelector('.unpair-title').textContent = this.controller.t('access.unpairTitle');
    const text = card.querySelector('.unpair-text');
    text.textContent = this.controller.t('access.unpairText');
    const button = card.querySelector('.unpair');
    const label = button.querySelector('span');
    label.textContent = this.controller.t('access.unpair');
    let timer = 0;
    const disarm = () => {
      clearTimeout(timer);
      button.classList.remove('armed');
      label.textContent = this.controller.t('access.unpair');
    };
    button.addEventListener('click', async () => {
      if (!button.classList.contains('armed')) {
        button.classList.add('armed');
        label.textContent = this.controller.t('access.unpairConfirm');
        timer = setTimeout(disarm, UNPAIR_ARM_MS);
        return;
      }
      disarm();
      button.disabled = true;
      try {
        this.pairing = await getJSON('/api/pairing/reset', { method: 'POST' });
        this.render();
      } catch {
        button.disabled = false;
        text.textContent = this.controller.t('access.unpairFailed');
      }
    });
    return card;
  }
}

function note(text, className) {
  const message = document.createElement('p');
  message.className = className;
  message.textContent = text;
  return message;
}

// The QR code of `text` as an SVG element, one path of dark modules.
export function qrSVG(text) {
  const code = qrcode(0, 'M');
  code.addData(text);
  code.make();
  const count = code.getModuleCount();
  let d = '';
  for (let row = 0; row < count; row += 1) {
    for (let column = 0; column < count; column += 1) {
      if (code.isDark(row, column)) d += `M${column} ${row}h1v1h-1z`;
    }
  }
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', `0 0 ${count} ${count}`);
  svg.setAttribute('shape-rendering', 'crispEdges');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', text);
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  path.setAttribute('fill', '#0d1016');
  svg.append(path);
  return svg;
}
