// The show's graphics around the scoreboard: per player the team logo beside
// the team name, the photo and the standing art; for the show the event logo
// and the bottom banner (its image with the text over it, or the text alone).
//
// An image is fetched and decoded off-stage and only then put in place of the
// one on air, so a change never blinks; with animations on, the new one fades
// in over the old. An image that is empty, hidden, mistyped in the state, or
// whose file cannot be loaded is not drawn at all (never a broken-image icon),
// and a file that cannot be loaded is named in the debug panel. A change of a
// category's folder (`files:change`) loads its images again under the new
// version, so a replaced file shows and a deleted one goes.

import { PLAYER_IMAGES, SHOW_IMAGES, imageURL, playerText, showBottom, showLogo } from '/shared/show-members.js';
import { fade, showElement } from './fade.js';
import { fitText } from './fit-text.js';

// Text sizes in px: the largest tried first, the smallest before an ellipsis.
const NAME_SIZES = [46, 26];
const TEAM_SIZES = [28, 18];
const BANNER_SIZES = [44, 24];

export class Graphics {
  // `onMissing(list)`: the files that could not be loaded, as "category/name".
  constructor(onMissing = () => {}) {
    this.onMissing = onMissing;
    this.versions = {}; // category -> version from its last files:change
    this.animate = false;
    this.bannerWanted = showBottom(null);
    this.slots = [];
    this.players = [1, 2].map((side) => ({
      side,
      strip: document.getElementById(`gfx-team-strip${side}`),
      teamName: document.getElementById(`gfx-team-name${side}`),
      handle: document.getElementById(`ov-handle${side}`),
      images: Object.fromEntries(
        Object.entries(PLAYER_IMAGES).map(([member, category]) => [
          member,
          this.slot(document.getElementById(`gfx-${category}${side}`), category),
        ]),
      ),
    }));
    this.logo = this.slot(document.getElementById('gfx-logo'), SHOW_IMAGES.logo);
    this.banner = document.getElementById('gfx-bottom');
    this.bannerText = document.getElementById('gfx-bottom-text');
    this.bannerArt = this.slot(document.getElementById('gfx-bottom-art'), SHOW_IMAGES.bottom);
    this.names = [1, 2].map((side) => document.getElementById(`ov-name${side}`));
    // A new typeface changes every text's width.
    document.fonts.addEventListener('loadingdone', () => this.refit());
  }

  slot(element, category) {
    const slot = new ImageSlot(element, category, () => this.changed());
    this.slots.push(slot);
    return slot;
  }

  render(state, animate) {
    this.animate = animate;
    const tarv = state?.tarv;
    const row = Array.isArray(tarv) && tarv[0] !== null && typeof tarv[0] === 'object' ? tarv[0] : {};
    for (const player of this.players) {
      const team = playerText(row, 'pTeam', player.side);
      if (player.teamName.textContent !== team) player.teamName.textContent = team;
      for (const [member, slot] of Object.entries(player.images)) {
        slot.set(playerText(row, member, player.side), true, this.versions[slot.category] ?? '', animate);
      }
    }
    const logo = showLogo(state);
    this.logo.set(logo.image, logo.visible, this.versions[this.logo.category] ?? '', animate);
    const bottom = showBottom(state);
    if (this.bannerText.textContent !== bottom.text) this.bannerText.textContent = bottom.text;
    this.bannerWanted = bottom;
    this.bannerArt.set(bottom.image, bottom.visible, this.versions[this.bannerArt.category] ?? '', animate);
    this.changed();
  }

  // A category's folder changed (`folder` "imgs/<category>"), or after a
  // reconnect any of them (null): its images load again under `version`.
  filesChanged(folder, version, animate) {
    this.animate = animate;
    for (const slot of this.slots) {
      if (folder !== null && folder !== `imgs/${slot.category}`) continue;
      this.versions[slot.category] = version;
      slot.reload(version, this.animate);
    }
  }

  // Something drawn changed: the places that hold text follow, and the
  // debug panel's list of missing files. While an image is still loading,
  // its place keeps what it shows, so a banner with art never flashes as
  // text alone first.
  changed() {
    for (const { strip, teamName, handle, images } of this.players) {
      if (images.pTeamImage.pending) continue;
      // The match: the strip holds the player's handle too.
      showElement(strip, teamName.textContent !== '' || handle.textContent !== '' || images.pTeamImage.drawn, this.animate);
    }
    const bottom = this.bannerWanted;
    this.bannerText.hidden = bottom.text === '';
    if (!this.bannerArt.pending) {
      const art = this.bannerArt.drawn;
      showElement(this.banner, bottom.visible && (art || bottom.text !== ''), this.animate);
      this.banner.dataset.art = String(art);
    }
    this.refit();
    const missing = this.slots.filter((slot) => slot.missing !== '').map((slot) => `${slot.category}/${slot.missing}`);
    this.onMissing([...new Set(missing)]);
  }

  refit() {
    for (const name of this.names) fitText(name, NAME_SIZES);
    for (const player of this.players) fitText(player.teamName, TEAM_SIZES);
    fitText(this.bannerText, BANNER_SIZES);
  }
}

// One place on the stage for an image of one category; the scenes' layouts
// use it too.
export class ImageSlot {
  constructor(element, category, onChange) {
    this.element = element;
    this.category = category;
    this.onChange = onChange;
    this.name = ''; // the file wanted, "" for none
    this.url = ''; // of the image on air or being loaded
    this.loaded = false; // the image of `url` is on air
    this.drawn = false; // an image is on air
    this.missing = ''; // the file wanted that could not be loaded
    this.turn = 0;
    element.hidden = true;
  }

  // A file is wanted that is neither on air yet nor known to be missing.
  get pending() {
    return this.url !== '' && this.missing === '' && !this.loaded;
  }

  set(name, visible, version, animate) {
    const wanted = visible && usableName(name) ? name : '';
    const url = wanted === '' ? '' : imageURL(this.category, wanted, version);
    if (url === this.url) return;
    this.name = name;
    this.url = url;
    this.loaded = false;
    this.missing = '';
    const turn = ++this.turn;
    if (wanted === '') {
      this.missing = visible && name !== '' ? name : '';
      this.clear(animate);
      return;
    }
    const image = new Image();
    image.decoding = 'async';
    image.alt = '';
    image.className = 'gfx-img';
    image.src = url;
    image.decode().then(
      () => {
        if (turn === this.turn) this.put(image, animate);
      },
      () => {
        if (turn !== this.turn) return;
        this.missing = name;
        this.clear(animate);
      },
    );
  }

  // Loads the wanted file again under a new version of its folder: a
  // replaced file shows, a deleted one goes, a missing one may come.
  reload(version, animate) {
    if (this.url === '') return;
    this.url = '';
    this.set(this.name, true, version, animate);
  }

  // The decoded `image` takes the place of the one on air.
  put(image, animate) {
    const old = [...this.element.querySelectorAll('.gfx-img')];
    this.element.append(image);
    this.loaded = true;
    if (animate && this.drawn) {
      fade(image, 0, 1);
      for (const leaving of old) fade(leaving, 1, 0).then(() => leaving.remove());
    } else {
      for (const leaving of old) leaving.remove();
    }
    showElement(this.element, true, animate && !this.drawn);
    this.drawn = true;
    this.onChange();
  }

  clear(animate) {
    showElement(this.element, false, animate);
    this.drawn = false;
    this.onChange();
  }
}

// A name as the image listing gives it: a relative path without empty, "."
// or ".." elements; anything else names no file of the category.
function usableName(name) {
  return name !== '' && name.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}
