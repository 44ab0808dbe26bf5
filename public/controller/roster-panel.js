// The roster in the main panel: suggestions under each player's name field
// (names that hold what is typed, with the team's logo), a pick that fills
// the player's name, team and images in one change, and "Save to roster",
// which writes the player's row into data/csv/players.csv without ever
// overwriting a change that someone else made to the file meanwhile.

import { imageURL, PLAYER_MEMBERS, playerText } from '/shared/show-members.js';
import { matchRoster, readRoster, rosterEntries, saveToRoster } from './roster.js';

const ROSTER_ASSET = '/api/assets/csv/players.csv';
const SHOWN = 50;
const RESULT_MS = 6000;

// The roster's column of a player member: pTeamImage -> teamImage. The score
// and the losers' marker, which belong to the match, have none.
const COLUMN_OF = Object.fromEntries(
  PLAYER_MEMBERS.filter((base) => base !== 'pScore' && base !== 'pLosers').map((base) => [base, base[1].toLowerCase() + base.slice(2)]),
);

export class RosterPanel {
  // `main`: the main panel, whose name fields and row changes this uses.
  constructor(main) {
    this.main = main;
    this.controller = main.controller;
    this.conn = main.conn;
    this.entries = null; // null while there is no roster
    this.read = null; // the roster's text and the logos' version last read
    this.version = '';
    this.teamVersion = '';
    this.turn = 0;
    this.boxes = [1, 2].map((side) => this.setUpBox(side));
    this.conn.on('ready', () => this.load());
  }

  onFiles(folder, version) {
    if (folder === null || folder === 'imgs/team') this.teamVersion = version;
    if (folder !== null && folder !== 'csv') return;
    this.version = version;
    this.load();
  }

  onLanguage() {
    this.renderHint();
    for (const side of [1, 2]) {
      document.getElementById(`roster-list${side}`).setAttribute('aria-label', this.controller.t('roster.suggestions'));
    }
  }

  // Reads the roster; a changed file is read with its version in the URL,
  // so that no cache answers with the old one.
  async load() {
    const turn = ++this.turn;
    const teamVersion = this.teamVersion;
    let text = null;
    try {
      const query = this.version === '' ? '' : `?v=${encodeURIComponent(this.version)}`;
      const response = await fetch(`/api/csv/players${query}`);
      if (response.ok) text = await response.text();
    } catch {
      text = null;
    }
    if (turn !== this.turn) return; // a later reading is under way
    // The same roster and team logos as drawn: an open list stays as it is,
    // its logos loaded, rather than drawn again.
    if (this.read && this.read.text === text && this.read.teamVersion === teamVersion) return;
    this.read = { text, teamVersion };
    this.entries = text === null ? null : rosterEntries(readRoster(text));
    this.renderHint();
    // A reading that ends while the operator types keeps a name typed in
    // full ready for Enter.
    for (const box of this.boxes) if (box.open) box.show({ typed: box.typed });
  }

  renderHint() {
    const hint = document.getElementById('roster-hint');
    hint.textContent = this.entries
      ? this.controller.t('main.rosterCount', { n: this.entries.length })
      : this.controller.t('main.rosterNone');
  }

  // True while the name field of `side` offers suggestions for what it
  // holds: its typing is then saved on Enter or when it is left, not as it
  // goes, so that a pick makes one change rather than a typed part and then
  // the pick.
  offers(side) {
    const input = document.getElementById(`name${side}`);
    return document.activeElement === input && this.entries !== null && matchRoster(this.entries, input.value).length > 0;
  }

  setUpBox(side) {
    const input = document.getElementById(`name${side}`);
    const card = input.closest('.player');
    const list = document.getElementById(`roster-list${side}`);
    const save = document.getElementById(`roster-save${side}`);
    const box = { open: false, matches: [], active: -1, typed: false };
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', list.id);
    input.setAttribute('aria-expanded', 'false');

    const place = () => {
      const rect = input.getBoundingClientRect();
      list.style.left = `${rect.left}px`;
      list.style.top = `${rect.bottom + 4}px`;
      list.style.width = `${rect.width}px`;
      list.style.maxHeight = `${Math.max(120, window.innerHeight - rect.bottom - 16)}px`;
    };
    const highlight = (at) => {
      box.active = at;
      for (const [i, item] of [...list.children].entries()) item.setAttribute('aria-selected', String(i === at));
      if (at >= 0) {
        input.setAttribute('aria-activedescendant', list.children[at].id);
        list.children[at].scrollIntoView({ block: 'nearest' });
      } else {
        input.removeAttribute('aria-activedescendant');
      }
    };
    // `typed`: shown for what the operator typed; a name typed in full is
    // then taken by Enter as a pick.
    box.show = ({ typed = false } = {}) => {
      box.typed = typed;
      box.matches = this.entries ? matchRoster(this.entries, input.value).slice(0, SHOWN) : [];
      if (box.matches.length === 0) return box.close();
      const template = document.getElementById('tpl-roster-option').content.firstElementChild;
      list.replaceChildren(
        ...box.matches.map((entry, i) => {
          const item = template.cloneNode(true);
          item.id = `roster-option${side}-${i}`;
          this.fillOption(item, entry);
          return item;
        }),
      );
      box.open = true;
      list.hidden = false;
      input.setAttribute('aria-expanded', 'true');
      place();
      const wanted = input.value.trim().toLowerCase();
      highlight(typed ? box.matches.findIndex((entry) => entry.name.toLowerCase() === wanted) : -1);
    };
    box.close = () => {
      box.open = false;
      box.matches = [];
      list.hidden = true;
      list.replaceChildren();
      input.setAttribute('aria-expanded', 'false');
      input.removeAttribute('aria-activedescendant');
    };
    const pick = (at) => {
      const entry = box.matches[at];
      box.close();
      if (entry) this.pick(side, entry);
      input.blur();
    };

    input.addEventListener('focus', () => box.show());
    input.addEventListener('input', () => box.show({ typed: true }));
    input.addEventListener('blur', () => box.close());
    // Ahead of the name field's own keys: Enter on a suggestion picks it
    // instead of saving what is typed.
    card.addEventListener(
      'keydown',
      (event) => {
        if (event.target !== input) return;
        const count = box.matches.length;
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          if (!box.open) return box.show();
          if (event.key === 'ArrowDown') highlight((box.active + 1) % count);
          else highlight(box.active <= 0 ? count - 1 : box.active - 1);
        } else if (event.key === 'Enter' && box.open && box.active >= 0) {
          event.preventDefault();
          event.stopPropagation();
          pick(box.active);
        } else if (event.key === 'Escape' && box.open) {
          event.stopPropagation();
          box.close();
        }
      },
      { capture: true },
    );
    // The field keeps the focus while a suggestion is pressed, so that
    // leaving it does not save the typed part first.
    list.addEventListener('pointerdown', (event) => event.preventDefault());
    list.addEventListener('mousedown', (event) => event.preventDefault());
    list.addEventListener('click', (event) => {
      const item = event.target.closest('[role="option"]');
      if (item) pick([...list.children].indexOf(item));
    });
    window.addEventListener('resize', () => box.open && place());
    window.addEventListener('scroll', () => box.open && place(), { capture: true, passive: true });
    save.addEventListener('click', () => this.save(side, save));
    return box;
  }

  fillOption(item, entry) {
    item.querySelector('.roster-option-name').textContent = entry.name;
    item.querySelector('.roster-option-team').textContent = entry.team ?? '';
    const logo = item.querySelector('.roster-option-logo');
    const image = logo.querySelector('img');
    const initial = logo.querySelector('span');
    initial.textContent = [...(entry.team || entry.name)][0]?.toUpperCase() ?? '';
    if (entry.teamImage) {
      image.addEventListener('load', () => logo.classList.add('loaded'));
      image.addEventListener('error', () => image.remove());
      image.src = imageURL('team', entry.teamImage, this.teamVersion);
    } else {
      image.remove();
    }
  }

  // The player's name, team and images from the roster in one JSON Patch;
  // the columns that the roster lacks leave their members as they are.
  pick(side, entry) {
    const members = {};
    for (const [base, column] of Object.entries(COLUMN_OF)) {
      if (typeof entry[column] === 'string') members[`${base}${side}`] = entry[column];
    }
    const name = this.main.names[side - 1];
    const before = playerText(this.main.row(), 'pName', side);
    name.adopt(entry.name);
    this.main.changeRow(members).catch(() => name.render(before));
  }

  // The player's row of the roster from the player's current members.
  async save(side, button) {
    const row = this.main.row();
    const player = Object.fromEntries(Object.entries(COLUMN_OF).map(([base, column]) => [column, playerText(row, base, side)]));
    player.name = player.name.trim();
    if (player.name === '') return this.showFailure(this.controller.t('roster.noName'));
    button.disabled = true;
    try {
      const result = await writeRoster(player);
      const key = result.created ? 'roster.created' : result.added ? 'roster.added' : 'roster.updated';
      let text = this.controller.t(key, { name: player.name });
      if (result.headerAdded) text += ` ${this.controller.t('roster.headerAdded')}`;
      this.controller.showNotice(text);
    } catch (error) {
      this.showFailure(error.status === 412 ? this.controller.t('roster.conflict') : error.message);
    } finally {
      button.disabled = false;
    }
  }

  showFailure(text) {
    const element = document.getElementById('tpl-alert').content.firstElementChild.cloneNode(true);
    element.classList.add('request', 'roster-failed');
    element.querySelector('.alert-title').textContent = this.controller.t('roster.failed');
    element.querySelector('.alert-text').textContent = text;
    document.getElementById('alerts').append(element);
    setTimeout(() => element.remove(), RESULT_MS);
  }
}

// Reads the roster with its ETag and writes it back with the player's row,
// on the condition that it is still that file (or, when there was none, that
// there still is none); when it changed in between, once more from the new
// file. Resolves to {created, added, headerAdded}; rejects with an Error
// whose `status` is the server's (412 when it changed twice).
async function writeRoster(player) {
  for (let attempt = 0; ; attempt += 1) {
    const response = await fetch(ROSTER_ASSET, { cache: 'no-store' });
    if (!response.ok && response.status !== 404) throw await failure(response);
    const exists = response.ok;
    const etag = response.headers.get('ETag');
    if (exists && etag === null) throw new Error(`${ROSTER_ASSET}: no ETag`);
    // Read as bytes: text() would drop a BOM, which the file keeps.
    const before = exists ? new TextDecoder('utf-8', { ignoreBOM: true }).decode(await response.arrayBuffer()) : null;
    const saved = saveToRoster(before, player);
    const put = await fetch(ROSTER_ASSET, {
      method: 'PUT',
      headers: { 'Content-Type': 'text/csv; charset=utf-8', ...(exists ? { 'If-Match': etag } : { 'If-None-Match': '*' }) },
      body: saved.text,
    });
    if (put.ok) return { created: !exists, added: saved.added, headerAdded: saved.headerAdded };
    if (put.status !== 412 || attempt > 0) throw await failure(put);
  }
}

async function failure(response) {
  const error = new Error((await response.text()).trim() || String(response.status));
  error.status = response.status;
  return error;
}
