// The preview card of the main panel: the overlay page itself, laid out at
// its 1920x1080 stage and scaled down to the card's width, over a
// checkerboard where the overlay is transparent. It joins the server as a
// "preview", not as an overlay, and takes neither the focus nor the keys:
// the controller's shortcuts keep working whatever is pressed on it.

import { controllerName } from './devices-panel.js';

const OPEN_KEY = 'tarv.previewOpen';
const STAGE_WIDTH = 1920;

export class PreviewCard {
  constructor(controller) {
    this.controller = controller;
    this.card = document.getElementById('preview');
    this.stage = document.getElementById('preview-stage');
    this.frame = null;
    this.card.open = rememberedOpen();
    this.card.addEventListener('toggle', () => {
      remember(this.card.open);
      this.mount();
    });
    // The card's width decides the scale; a hidden panel has none.
    new ResizeObserver(() => this.scale()).observe(this.stage);
    this.mount();
  }

  // The overlay is loaded only while the card is open: a closed preview
  // costs nothing and is not in the server's list.
  mount() {
    if (!this.card.open) {
      this.frame?.remove();
      this.frame = null;
      return;
    }
    if (this.frame) return;
    const query = new URLSearchParams({ client: 'preview' });
    const name = controllerName();
    if (name !== '') query.set('name', name);
    const frame = document.createElement('iframe');
    frame.className = 'preview-frame';
    frame.src = `/overlay/?${query}`;
    frame.title = this.controller.t('preview.title');
    frame.tabIndex = -1;
    frame.inert = true;
    frame.setAttribute('scrolling', 'no');
    this.frame = frame;
    this.stage.append(frame);
    this.scale();
  }

  scale() {
    const width = this.stage.clientWidth;
    if (this.frame && width > 0) this.frame.style.transform = `scale(${width / STAGE_WIDTH})`;
  }

  onLanguage() {
    if (this.frame) this.frame.title = this.controller.t('preview.title');
  }
}

// Folded until the operator opens it on this device: a preview renders the
// overlay a second time, which a tablet may not want to pay for.
function rememberedOpen() {
  try {
    return localStorage.getItem(OPEN_KEY) === 'true';
  } catch {
    return false;
  }
}

function remember(open) {
  try {
    localStorage.setItem(OPEN_KEY, String(open));
  } catch {
    // Without storage the card opens as it did.
  }
}
