// The operator's own font: the first font file (by name) in data/fonts
// becomes the overlay's typeface. Without one the built-in stack is used.
//
// A font added or replaced while the overlay is on air is loaded and decoded
// first and then takes the old one's place in one step, so the text never
// shows in a fallback face in between.

const FONT_FILE = /\.(woff2|woff|ttf|otf)$/i;
const FAMILY = 'TARV Overlay';

export class OverlayFont {
  constructor() {
    this.face = null;
    this.turn = 0;
  }

  // Reads data/fonts and takes its first font; `version` goes into the font's
  // URL so that a replaced file is fetched anew.
  async load(version = '') {
    const turn = ++this.turn;
    try {
      const files = await fontFiles();
      if (turn !== this.turn) return;
      if (files.length === 0) {
        this.drop();
        return;
      }
      const query = version === '' ? '' : `?v=${encodeURIComponent(version)}`;
      const face = new FontFace(FAMILY, `url("/fonts/${files[0]}${query}")`);
      await face.load();
      if (turn !== this.turn) return; // a later change is being loaded
      if (this.face !== null) document.fonts.delete(this.face);
      document.fonts.add(face);
      this.face = face;
      document.documentElement.style.setProperty('--font-overlay', `"${FAMILY}", var(--font-display)`);
    } catch {
      // A font that does not load leaves the one on air: nothing to show.
    }
  }

  // The last font file was taken away: back to the built-in stack.
  drop() {
    if (this.face === null) return;
    document.fonts.delete(this.face);
    this.face = null;
    document.documentElement.style.removeProperty('--font-overlay');
  }
}

// The font files directly in data/fonts, by name. The server answers a folder
// with a page of links, one per entry; a listing that cannot be read throws.
async function fontFiles() {
  const response = await fetch('/fonts/');
  if (response.status === 404) return [];
  if (!response.ok) throw new Error(`/fonts/: ${response.status}`);
  const page = new DOMParser().parseFromString(await response.text(), 'text/html');
  return [...page.querySelectorAll('a[href]')]
    .map((a) => a.getAttribute('href'))
    .filter((href) => FONT_FILE.test(href) && !href.includes('/'))
    .sort();
}
