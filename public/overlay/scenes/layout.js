// What every scene's layout has: its markup, cloned from its template into
// the scene's section of the stage, its images (each an ImageSlot, loaded
// and decoded while the scene may still be hidden, so that it is complete
// the moment it comes on air), and the texts it fits to their boxes once
// shown. A scene draws from the state when it changes (`render`) and from
// the server's clock on every frame while it is shown (`tick`).

import { ImageSlot } from '../graphics.js';
import { fitText } from '../fit-text.js';

export class SceneLayout {
  // `root`: the scene's section; `template`: the id of its markup;
  // `context`: { versions (category -> version of its files), changed() (an
  // image was drawn or found missing) }.
  constructor(root, template, context) {
    this.root = root;
    this.context = context;
    this.slots = [];
    this.fits = []; // [element, [largest, smallest]]
    this.animate = false;
    root.append(document.getElementById(template).content.cloneNode(true));
  }

  part(selector) {
    return this.root.querySelector(selector);
  }

  // An image place of `category` in this scene.
  slot(element, category) {
    const slot = new ImageSlot(element, category, () => this.context.changed());
    this.slots.push(slot);
    return slot;
  }

  // Sets the image of `slot` to the file `name` ("" for none).
  image(slot, name, animate = this.animate) {
    slot.set(name, true, this.context.versions[slot.category] ?? '', animate);
  }

  // Drops the slots of a part that is being drawn anew.
  forget(slots) {
    this.slots = this.slots.filter((slot) => !slots.includes(slot));
  }

  fit(element, sizes) {
    this.fits.push([element, sizes]);
  }

  // Files of a category changed (`folder` "imgs/<category>", null for any).
  filesChanged(folder, version) {
    for (const slot of this.slots) {
      if (folder === null || folder === `imgs/${slot.category}`) slot.reload(version, false);
    }
  }

  // The files this scene wants that could not be loaded, as "category/name".
  get missing() {
    return this.slots.filter((slot) => slot.missing !== '').map((slot) => `${slot.category}/${slot.missing}`);
  }

  refit() {
    for (const [element, sizes] of this.fits) if (element.isConnected) fitText(element, sizes);
    this.fits = this.fits.filter(([element]) => element.isConnected);
  }

  render() {}

  tick() {}
}

// Sets an element's text, touching the DOM only when it changes.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
