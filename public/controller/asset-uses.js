// Where a file of the data folders is in use now, from the documents the page
// holds and the list of files: what the Assets panel warns of before a file
// is deleted, and marks on its card.
//
// One rule per use. A rule takes the file (`kind`, `name`) and what the page
// knows (`documents`, the connection's four; `assets`, the server's list) and
// gives the i18n key and values of its words when the file is in that use. A
// new use is one more row.

import { stingerChoice } from '/shared/stinger-images.js';

// The file names the overlay takes as its typeface (see overlay/fonts.js).
const OVERLAY_FONT = /\.(woff2|woff|ttf|otf)$/i;

const USES = [
  // The stinger that plays now: one image, or every frame of a folder.
  ({ kind, name, documents }) => {
    if (kind !== 'imgs/stinger') return null;
    const choice = stingerChoice(documents.state);
    if (choice.mode === 'single' && choice.file !== '' && choice.file === name) return { key: 'assets.use.stinger' };
    if (choice.mode === 'folder' && choice.folder !== '' && name.startsWith(`${choice.folder}/`)) {
      return { key: 'assets.use.stingerFolder', values: { folder: choice.folder } };
    }
    return null;
  },
  // The overlay's typeface: the first font file of data/fonts by name.
  ({ kind, name, assets }) => {
    if (kind !== 'fonts' || !OVERLAY_FONT.test(name)) return null;
    const first = overlayFont(assets);
    return first === name ? { key: 'assets.use.overlayFont' } : null;
  },
  // The roster that the name fields offer.
  ({ kind, name }) => (kind === 'csv' && name === 'players.csv' ? { key: 'assets.use.roster' } : null),
];

// The uses of the file `name` of `kind` now, each as { key, values }; an
// empty list when nothing uses it.
export function usesOf(kind, name, { documents = {}, assets = [] } = {}) {
  return USES.map((use) => use({ kind, name, documents, assets })).filter((found) => found !== null);
}

// The font file that the overlay shows its text in, or '' when there is none.
// The overlay sorts the escaped links of the folder's page, so the names are
// compared escaped too: "é" comes before "a" there.
export function overlayFont(assets) {
  const fonts = assets
    .filter((asset) => asset.kind === 'fonts' && OVERLAY_FONT.test(asset.name) && !asset.name.includes('/'))
    .map((asset) => ({ name: asset.name, key: encodeURIComponent(asset.name) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return fonts[0]?.name ?? '';
}
