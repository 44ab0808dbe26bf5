// Up next: the matches that follow, for the break and casters scenes. Each
// has two players, offered from the roster as the scoreboard's names are (a
// pick sets the player whole: name, team, images, handle and pronouns), a
// round (with the tournament's words) and a format. Matches are added,
// moved and removed by JSON Patches of `upNext` that test the entry they
// move, so that two controllers never undo each other's change. "Load next
// match" is one request: the server takes the first match into the
// scoreboard and drops it from the list in one change.

import { pointer } from '/shared/connection.js';
import { UP_NEXT_PLAYER } from '/shared/flow-members.js';
import { pickLanguage } from '/shared/i18n.js';
import { MAX_GAMES, readFormat } from '/shared/match-members.js';
import { roundPresets, suggest } from '/shared/tournament-words.js';
import { matchTitle } from './flow-text.js';
import { ListRows } from './list-rows.js';
import { matchRoster } from './roster.js';
import { attachSuggestions } from './suggest-field.js';
import { bindTextField } from './text-field.js';

const DEFAULT_GAMES = { bestOf: 3, firstTo: 3 };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');

export function blankPlayer() {
  return Object.fromEntries(UP_NEXT_PLAYER.map((member) => [member, '']));
}

// A player of the roster as a player of `upNext`: the members the roster
// has no column for are empty, as the player is a new one.
export function playerOfEntry(entry) {
  return Object.fromEntries(UP_NEXT_PLAYER.map((member) => [member, textOf(entry[member])]));
}

export class UpNextPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.list = new ListRows(controller, {
      path: ['upNext'],
      template: 'tpl-up-next-row',
      list: 'up-next-list',
      empty: 'up-next-empty',
      prefix: 'up-next',
      build: (element, at) => this.buildRow(element, at),
    });
    this.rows = this.list.rows;
    document.getElementById('up-next-add').addEventListener('click', () => this.add());
    for (const id of ['up-next-load', 'dock-next-load']) document.getElementById(id).addEventListener('click', () => this.load());
  }

  stored() {
    return this.list.stored();
  }

  rosterNames(typed) {
    const entries = this.controller.panels.main.roster.entries ?? [];
    if (typed.trim() === '') return [];
    return matchRoster(entries, typed).map((entry) => ({ text: entry.name, detail: entry.team ?? '', entry }));
  }

  roundWords(typed) {
    const own = this.controller.panels.match?.ownWords ?? [];
    return suggest([...own, ...roundPresets(pickLanguage(this.conn.documents.app, 'overlay'))], typed);
  }

  // A row's own parts: its players, round and format.
  buildRow(element, at) {
    const players = [1, 2].map((side) => {
      const holder = element.querySelector(`.up-next-player[data-side="${side}"]`);
      const input = holder.querySelector('.up-next-name');
      let suggestions = null;
      const field = bindTextField(input, (name) => this.changePlayer(at, side, { name }), {
        savesWhileTyping: () => !suggestions?.open,
      });
      suggestions = attachSuggestions(input, {
        words: (typed) => this.rosterNames(typed),
        pick: (word) => {
          field.adopt(word.entry.name);
          this.setPlayer(at, side, playerOfEntry(word.entry)).catch(() => this.render(null));
        },
        label: () => this.controller.t('roster.suggestions'),
      });
      return { field, detail: holder.querySelector('.up-next-detail') };
    });
    const roundInput = element.querySelector('.up-next-round');
    let roundList = null;
    const round = bindTextField(roundInput, (value) => this.change(at, [{ op: 'add', path: pointer('upNext', at, 'round'), value }]), {
      savesWhileTyping: () => !roundList?.open,
    });
    roundList = attachSuggestions(roundInput, {
      words: (typed) => this.roundWords(typed),
      pick: (word) => {
        round.adopt(word);
        this.change(at, [{ op: 'add', path: pointer('upNext', at, 'round'), value: word }]).catch(() => this.render(null));
      },
      label: () => this.controller.t('match.presets'),
    });
    const formatType = element.querySelector('.up-next-format-type');
    const formatGames = element.querySelector('.up-next-format-games');
    formatType.addEventListener('change', () => this.saveFormat(at, formatType, formatGames));
    formatGames.addEventListener('change', () => this.saveFormat(at, formatType, formatGames));
    this.placeholders(element);
    return { players, round, formatType, formatGames };
  }

  placeholders(element) {
    const t = (key, values) => this.controller.t(key, values);
    for (const side of [1, 2]) element.querySelector(`.up-next-player[data-side="${side}"] .up-next-name`).placeholder = t('upNext.player', { n: side });
    element.querySelector('.up-next-round').placeholder = t('match.round');
  }

  // Changes of a match by its place in the list, as the casters' are; a
  // place that is no longer there sends nothing.
  change(at, operations) {
    const list = this.stored();
    if (list === null || at >= list.length) return Promise.reject(new Error('gone'));
    return this.controller.send(this.conn.jsonPatch('state', operations));
  }

  changePlayer(at, side, members) {
    const player = this.stored()?.[at]?.[`p${side}`];
    if (!isObject(player)) return this.setPlayer(at, side, { ...blankPlayer(), ...members });
    return this.change(at, Object.entries(members).map(([member, value]) => ({ op: 'add', path: pointer('upNext', at, `p${side}`, member), value })));
  }

  setPlayer(at, side, player) {
    return this.change(at, [{ op: 'add', path: pointer('upNext', at, `p${side}`), value: player }]);
  }

  saveFormat(at, typeSelect, gamesInput) {
    const type = typeSelect.value;
    const entry = this.stored()?.[at];
    if (type === '') {
      gamesInput.disabled = true;
      if (isObject(entry) && entry.format !== undefined) this.change(at, [{ op: 'remove', path: pointer('upNext', at, 'format') }]).catch(() => this.render(null));
      return;
    }
    let games = Math.round(Number(gamesInput.value));
    if (!Number.isFinite(games) || games < 1 || gamesInput.value === '') games = DEFAULT_GAMES[type];
    games = Math.min(games, MAX_GAMES);
    gamesInput.value = String(games);
    gamesInput.disabled = false;
    this.change(at, [{ op: 'add', path: pointer('upNext', at, 'format'), value: { type, games } }]).catch(() => this.render(null));
  }

  add() {
    const fresh = { p1: blankPlayer(), p2: blankPlayer(), round: '' };
    const at = this.stored()?.length ?? 0;
    this.list
      .append(fresh, () => ({ op: 'add', path: '/upNext', value: [fresh] }))
      .then(() => this.focusName(at))
      .catch(() => {});
  }

  // The new match's first name field, once the broadcast has drawn its row.
  focusName(at) {
    this.pendingFocus = at;
    this.render(null);
  }

  async load() {
    const t = (key, values) => this.controller.t(key, values);
    try {
      const answer = JSON.parse(await this.controller.send(this.conn.send('POST', '/api/up-next/load')));
      this.controller.showNotice(t('upNext.loaded', { match: matchTitle(answer.loaded, t) }));
    } catch {
      // shown by send()
    }
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const list = this.stored() ?? [];
    this.list.render(list, (row, entry) => this.renderRow(row, entry));
    this.renderLoad(list);
    if (this.pendingFocus !== undefined && this.pendingFocus < list.length) {
      const at = this.pendingFocus;
      this.pendingFocus = undefined;
      this.rows[at].element.querySelector('.up-next-name').focus();
    }
  }

  renderRow(row, entry) {
    const match = isObject(entry) ? entry : {};
    for (const side of [1, 2]) {
      const player = isObject(match[`p${side}`]) ? match[`p${side}`] : {};
      row.players[side - 1].field.render(textOf(player.name));
      const detail = [textOf(player.team), textOf(player.handle)].filter((text) => text !== '').join(' · ');
      row.players[side - 1].detail.textContent = detail;
    }
    row.round.render(textOf(match.round));
    const format = readFormat(match.format);
    if (document.activeElement !== row.formatType) row.formatType.value = format?.type ?? '';
    if (document.activeElement !== row.formatGames) row.formatGames.value = format ? String(format.games) : '';
    row.formatGames.disabled = format === null && row.formatType.value === '';
  }

  // "Load next match" names the match it loads, here and docked.
  renderLoad(list) {
    const t = (key, values) => this.controller.t(key, values);
    const first = list[0];
    for (const id of ['up-next-load', 'dock-next-load']) {
      const button = document.getElementById(id);
      button.disabled = list.length === 0;
      button.title = list.length === 0 ? t('upNext.none') : `${t('upNext.load')}: ${matchTitle(first, t)}`;
    }
    const next = document.getElementById('dock-next-match');
    next.textContent = list.length === 0 ? t('upNext.none') : matchTitle(first, t);
    next.classList.toggle('dim', list.length === 0);
    const round = textOf(first?.round).trim();
    const detail = document.getElementById('dock-next-detail');
    detail.textContent = [round, list.length > 1 ? t('upNext.more', { n: list.length - 1 }) : ''].filter((text) => text !== '').join(' · ');
    detail.hidden = detail.textContent === '';
    const count = document.getElementById('up-next-count');
    count.textContent = String(list.length);
    count.hidden = list.length === 0;
  }

  onLanguage() {
    for (const row of this.rows) this.placeholders(row.element);
    this.render(null);
  }
}
