// The stinger images as the server lists them, and the choice that the state
// holds in configTab.stingerImage: mode "single" plays the one file `file`,
// mode "folder" plays the frames of the subfolder `folder` in name order.

import { getJSON } from './connection.js';

export async function listStingerImages() {
  const listing = await getJSON('/api/images/stinger');
  return {
    baseUrl: typeof listing.baseUrl === 'string' ? listing.baseUrl : '/imgs/stinger/',
    files: stringsOf(listing.files),
    rootFiles: stringsOf(listing.rootFiles),
    directories: stringsOf(listing.directories),
  };
}

function stringsOf(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
}

// The files a single stinger can be: the root files first, then the others.
export function singleChoices(listing) {
  return [...new Set([...listing.rootFiles, ...listing.files])];
}

// The frames directly inside `folder`, in the listing's order.
export function framesOf(listing, folder) {
  const prefix = `${folder}/`;
  return listing.files.filter((f) => f.startsWith(prefix) && !f.slice(prefix.length).includes('/'));
}

// The URL of a listed path: the listing's base followed by the path, each
// segment escaped, and the folder's version when one is known, so that an
// image replaced under the same name is fetched anew.
export function imageURL(listing, path, version = '') {
  const url = listing.baseUrl + path.split('/').map(encodeURIComponent).join('/');
  return version === '' ? url : `${url}?v=${encodeURIComponent(version)}`;
}

export function stingerChoice(state) {
  const choice = state?.configTab?.stingerImage;
  const text = (v) => (typeof v === 'string' ? v : '');
  return {
    mode: choice?.mode === 'folder' ? 'folder' : 'single',
    file: text(choice?.file),
    folder: text(choice?.folder),
  };
}
