// The lower third on air: its two lines and its photo, over the game and
// casters scenes. Which item is on air follows from the state and the
// server's clock on every frame, so an item with an end goes off on screen
// at its `until` by itself, before the server's own change arrives, and a
// page that joins late shows it only while it is due. The items' photos are
// fetched and decoded as soon as the queue holds them, so a take shows the
// whole card at once. It slides in and out (transform and opacity).

import { imageURL } from '/shared/show-members.js';
import { lowerThirdOnAir } from '/shared/flow-members.js';
import { fitText } from './fit-text.js';

const IN_MS = 420;
const OUT_MS = 300;
const LINE1_SIZES = [40, 24];
const LINE2_SIZES = [26, 16];

export class LowerThird {
  // `onChange()`: a photo was found missing, for the debug panel.
  constructor(element, onChange = () => {}) {
    this.element = element;
    this.onChange = onChange;
    this.photo = element.querySelector('.lt-photo');
    this.line1 = element.querySelector('.lt-line1');
    this.line2 = element.querySelector('.lt-line2');
    this.lowerThirds = null;
    this.photos = new Map(); // file name -> { image, ready, missing }
    this.version = '';
    this.drawn = ''; // the item drawn: its id, lines, photo and when it came on
    this.withPhoto = false;
    this.leaving = null; // the animation taking it off
  }

  // `lowerThirds`: as the flow's reader gives them.
  set(lowerThirds, version = this.version) {
    this.lowerThirds = lowerThirds;
    if (version !== this.version) {
      this.version = version;
      this.photos.clear();
      this.withPhoto = null;
    }
    const wanted = new Set((lowerThirds?.items ?? []).map((item) => item.image).filter((name) => typeof name === 'string' && name !== ''));
    for (const name of this.photos.keys()) if (!wanted.has(name)) this.photos.delete(name);
    for (const name of wanted) if (!this.photos.has(name)) this.photos.set(name, this.load(name));
  }

  load(name) {
    const entry = { image: new Image(), ready: false, missing: false };
    entry.image.alt = '';
    entry.image.decoding = 'async';
    entry.image.src = imageURL('member', name, this.version);
    entry.image.decode().then(
      () => {
        entry.ready = true;
        this.withPhoto = null; // drawn again on the next frame, with its photo
      },
      () => {
        entry.missing = true;
        this.onChange();
      },
    );
    return entry;
  }

  get missing() {
    return [...this.photos].filter(([, entry]) => entry.missing).map(([name]) => `member/${name}`);
  }

  // `allowed`: whether the scene shown draws lower thirds.
  tick(now, allowed, animate) {
    const item = allowed && this.lowerThirds !== null ? lowerThirdOnAir(this.lowerThirds, now) : null;
    const photo = item === null ? null : this.photos.get(item.image) ?? null;
    const drawn = item === null ? '' : JSON.stringify([item.id, item.line1, item.line2, item.image, this.lowerThirds.onAir?.since]);
    const withPhoto = photo?.ready === true;
    if (drawn === this.drawn && withPhoto === this.withPhoto) return;
    const fresh = drawn !== this.drawn;
    this.drawn = drawn;
    this.withPhoto = withPhoto;
    if (item === null) {
      this.hide(animate);
      return;
    }
    this.draw(item, photo);
    // The same item with its photo just decoded: no new slide.
    if (fresh) this.show(animate);
  }

  draw(item, photo) {
    this.line1.textContent = item.line1 ?? '';
    this.line2.textContent = item.line2 ?? '';
    this.line2.hidden = this.line2.textContent === '';
    const image = photo?.ready ? photo.image : null;
    if (image === null) this.photo.replaceChildren();
    else if (this.photo.firstChild !== image) this.photo.replaceChildren(image);
    this.photo.hidden = image === null;
    this.element.dataset.photo = String(image !== null);
    this.element.dataset.item = item.id;
  }

  show(animate) {
    this.leaving = null;
    for (const animation of this.element.getAnimations()) animation.cancel();
    this.element.hidden = false;
    fitText(this.line1, LINE1_SIZES);
    fitText(this.line2, LINE2_SIZES);
    if (!animate) return;
    this.element.animate(
      [
        { opacity: 0, transform: 'translateX(-60px)' },
        { opacity: 1, transform: 'none' },
      ],
      { duration: IN_MS, easing: 'cubic-bezier(.2,.8,.2,1)' },
    );
  }

  hide(animate) {
    delete this.element.dataset.item;
    if (this.element.hidden || this.leaving !== null) return;
    if (!animate) {
      this.element.hidden = true;
      return;
    }
    for (const animation of this.element.getAnimations()) animation.cancel();
    const leaving = this.element.animate(
      [
        { opacity: 1, transform: 'none' },
        { opacity: 0, transform: 'translateX(-40px)' },
      ],
      { duration: OUT_MS, easing: 'ease-in', fill: 'forwards' },
    );
    this.leaving = leaving;
    leaving.finished.then(
      () => {
        if (this.leaving !== leaving) return;
        this.leaving = null;
        this.element.hidden = true;
        leaving.cancel();
      },
      () => {},
    );
  }
}
