// The sponsors' logos taking turns in one place, on the server's clock: the
// logo shown follows from the server's time alone (sponsorIndex), so every
// page shows the same one at the same moment and a page that was hidden
// picks up where the others are. Every logo of the list is fetched and
// decoded ahead; a turn cross-fades (opacity only). A file that cannot be
// loaded leaves its turn empty and is named in the debug panel.

import { imageURL } from '/shared/show-members.js';
import { sponsorIndex } from '/shared/flow-members.js';

export class SponsorRotator {
  // `slot`: the element the logos go in; `onChange()`: a logo was found
  // missing, for the debug panel.
  constructor(slot, onChange = () => {}) {
    this.slot = slot;
    this.onChange = onChange;
    this.sponsors = null;
    this.key = '';
    this.images = []; // per entry of the list: { name, image, ready, missing }
    this.index = -2; // the turn on air; -2 before the first frame
  }

  // `sponsors`: as the flow's reader gives them; `version` of data/imgs/logo.
  set(sponsors, version = '', animate = false) {
    this.sponsors = sponsors;
    this.slot.dataset.animate = String(animate);
    const key = JSON.stringify([sponsors?.images ?? [], version]);
    if (key === this.key) return;
    this.key = key;
    this.index = -2;
    // A logo kept in the list stays as it is loaded: no blank on its turn.
    const kept = new Map(this.images.filter((entry) => entry.version === version).map((entry) => [entry.name, entry]));
    this.images = (sponsors?.images ?? []).map((name) => {
      const entry = kept.get(name) ?? this.load(name, version);
      kept.delete(name);
      return entry;
    });
    this.slot.replaceChildren(...this.images.map((entry) => entry.image));
  }

  load(name, version) {
    const entry = { name, version, image: new Image(), ready: false, missing: false };
    entry.image.alt = '';
    entry.image.decoding = 'async';
    entry.image.className = 'sponsor-img';
    entry.image.src = imageURL('logo', name, version);
    entry.image.decode().then(
      () => {
        entry.ready = true;
        // Shown at once when it is the turn on air.
        if (this.images.includes(entry)) this.index = -2;
      },
      () => {
        entry.missing = true;
        if (this.images.includes(entry)) this.onChange();
      },
    );
    return entry;
  }

  get count() {
    return this.images.length;
  }

  get missing() {
    return this.images.filter((entry) => entry.missing).map((entry) => `logo/${entry.name}`);
  }

  tick(now) {
    if (this.sponsors === null || this.images.length === 0) return;
    const { index } = sponsorIndex(this.sponsors, now);
    if (index === this.index) return;
    this.index = index;
    for (const [at, entry] of this.images.entries()) {
      const on = at === index && entry.ready;
      if (entry.image.dataset.on !== String(on)) entry.image.dataset.on = String(on);
    }
    this.slot.dataset.turn = String(index);
  }
}
