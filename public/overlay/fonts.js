// The operator's own font: the first font file (by name) in data/fonts
// becomes the overlay's typeface. Without one the built-in stack is used.

const FONT_FILE = /\.(woff2|woff|ttf|otf)$/i;
const FAMILY = 'TARV Overlay';

export async function loadOverlayFont() {
  try {
    const response = await fetch('/fonts/');
    if (!response.ok) return;
    // The server answers a folder with a page of links, one per entry.
    const page = new DOMParser().parseFromString(await response.text(), 'text/html');
    const files = [...page.querySelectorAll('a[href]')]
      .map((a) => a.getAttribute('href'))
      .filter((href) => FONT_FILE.test(href) && !href.includes('/'))
      .sort();
    if (files.length === 0) return;
    const face = new FontFace(FAMILY, `url("/fonts/${files[0]}")`);
    document.fonts.add(await face.load());
    document.documentElement.style.setProperty('--font-overlay', `"${FAMILY}", var(--font-display)`);
  } catch {
    // A font that does not load leaves the built-in one: nothing to show.
  }
}
