// The access panel: the LAN URLs of the pages, each with a QR code that a
// tablet's camera can open.

import { getJSON } from '/shared/connection.js';
import qrcode from '/shared/vendor/qrcode-generator.mjs';

const SVG = 'http://www.w3.org/2000/svg';

export class AccessPanel {
  constructor(controller) {
    this.controller = controller;
    this.info = null;
  }

  async onShow() {
    try {
      this.info = await getJSON('/api/access-info');
      this.failed = false;
    } catch {
      this.info = null;
      this.failed = true;
    }
    this.renderList();
  }

  onLanguage() {
    if (this.info !== null || this.failed) this.renderList();
  }

  renderList() {
    const list = document.getElementById('access-list');
    if (this.info === null) {
      const message = document.createElement('p');
      message.className = 'hint';
      message.textContent = this.controller.t('access.error');
      list.replaceChildren(message);
      return;
    }
    const entries = [
      ['access.controller', this.info.controllerUrl],
      ['access.overlay', this.info.overlayUrl],
    ].filter(([, url]) => typeof url === 'string' && url !== '');
    const template = document.getElementById('tpl-access');
    list.replaceChildren(
      ...entries.map(([title, url]) => {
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
      }),
    );
  }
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
