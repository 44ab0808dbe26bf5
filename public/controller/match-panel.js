// The match in the Main view: the round and phase (with the tournament's
// words as presets, in the overlay's language, the operator's own words of
// data/csv/rounds.csv first), the set's format and what it makes of the
// score, each player's handle, pronouns and "[L]", the event's name, and the
// casters. Player members change through JSON Patches inside `tarv[0]`
// (the main panel's changeRow); `event`, `casters` and `castersVisible` at
// the top of the state.

import { getJSON, pointer } from '/shared/connection.js';
import { pickLanguage, t } from '/shared/i18n.js';
import { MAX_GAMES, playersRow, readFormat, readMatch, setState } from '/shared/match-members.js';
import { formatText, isGrandFinal, phasePresets, readRoundWords, roundPresets, suggest } from '/shared/tournament-words.js';
import { CastersCard } from './casters-panel.js';
import { attachSuggestions } from './suggest-field.js';
import { bindTextField } from './text-field.js';

const ROUNDS_FILE = 'rounds.csv';
const DEFAULT_GAMES = { bestOf: 3, firstTo: 3 };

export class MatchPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.ownWords = []; // of rounds.csv
    this.csvVersion = '';
    this.winner = null; // the set's winner as last seen, null before the first state
    this.round = this.wordField('round', () => roundPresets(this.overlayLanguage()));
    this.phase = this.wordField('phase', () => phasePresets(this.overlayLanguage()));
    this.event = bindTextField(document.getElementById('match-event'), (name) => this.controller.send(this.conn.mergePatch('state', { event: { name } })));
    this.handles = [1, 2].map((side) => ({
      handle: bindTextField(document.getElementById(`handle${side}`), (value) => this.main().changeRow({ [`pHandle${side}`]: value })),
      pronouns: bindTextField(document.getElementById(`pronouns${side}`), (value) => this.main().changeRow({ [`pPronouns${side}`]: value })),
    }));
    for (const side of [1, 2]) {
      const toggle = document.getElementById(`losers${side}`);
      toggle.addEventListener('change', () => this.main().changeRow({ [`pLosers${side}`]: toggle.checked }).catch(() => this.render(null)));
    }
    this.formatType = document.getElementById('match-format-type');
    this.formatGames = document.getElementById('match-format-games');
    this.formatType.addEventListener('change', () => this.saveFormat());
    this.formatGames.addEventListener('change', () => this.saveFormat());
    document.getElementById('set-win').addEventListener('click', () => this.controller.panels.stinger.win());
    document.getElementById('set-reset').addEventListener('click', () => this.grandFinalReset());
    this.switch('auto-win', 'controller', 'autoWin', (doc) => doc?.autoWin === true);
    this.switch('match-point', 'overlay', 'matchPointEnabled', (doc) => doc?.matchPointEnabled !== false);
    this.casters = new CastersCard(controller);
    this.conn.on('ready', () => this.loadOwnWords());
    this.conn.on('document', ({ name, initial }) => {
      if (name === 'state') this.onState(initial);
    });
  }

  main() {
    return this.controller.panels.main;
  }

  overlayLanguage() {
    return pickLanguage(this.conn.documents.app, 'overlay');
  }

  // A text field of `tarv[0]` with presets: while the list shows, typing is
  // saved on Enter or on leaving the field, so that a pick is one change.
  wordField(member, presets) {
    const input = document.getElementById(`match-${member}`);
    let suggestions = null;
    const field = bindTextField(input, (value) => this.main().changeRow({ [member]: value }), {
      savesWhileTyping: () => !suggestions?.open,
    });
    suggestions = attachSuggestions(input, {
      words: (typed) => suggest([...this.ownWords, ...presets()], typed),
      pick: (word) => {
        field.adopt(word);
        this.main().changeRow({ [member]: word }).catch(() => this.render(null));
      },
      label: () => this.controller.t('match.presets'),
    });
    return field;
  }

  switch(id, name, member, read) {
    const toggle = document.getElementById(id);
    toggle.addEventListener('change', () => {
      this.controller.send(this.conn.mergePatch(name, { [member]: toggle.checked })).catch(() => this.render(null));
    });
    this.switches = [...(this.switches ?? []), () => (toggle.checked = read(this.conn.documents[name]))];
  }

  // The operator's own words: data/csv/rounds.csv when the assets list it
  // (a file that is not there is never asked for).
  async loadOwnWords() {
    try {
      const listing = await getJSON('/api/assets');
      const listed = (listing.assets ?? []).some((asset) => asset.kind === 'csv' && asset.name === ROUNDS_FILE);
      if (!listed) {
        this.ownWords = [];
        return;
      }
      const query = this.csvVersion === '' ? '' : `?v=${encodeURIComponent(this.csvVersion)}`;
      const response = await fetch(`/api/csv/rounds${query}`);
      this.ownWords = response.ok ? readRoundWords(await response.text()) : [];
    } catch {
      this.ownWords = [];
    }
  }

  onFiles(folder, version) {
    if (folder !== null && folder !== 'csv') return;
    this.csvVersion = version;
    this.loadOwnWords();
  }

  saveFormat() {
    const type = this.formatType.value;
    if (type === '') {
      this.formatGames.disabled = true;
      this.main().changeRow({ format: null }).catch(() => this.render(null));
      return;
    }
    let games = Math.round(Number(this.formatGames.value));
    if (!Number.isFinite(games) || games < 1 || this.formatGames.value === '') games = DEFAULT_GAMES[type];
    games = Math.min(games, MAX_GAMES);
    this.formatGames.value = String(games);
    this.main().changeRow({ format: { type, games } }).catch(() => this.render(null));
  }

  // The side's +1 would go past the set's end: says so and tells the main
  // panel to send nothing.
  capped(side) {
    const row = playersRow(this.conn.documents.state);
    const set = setState(row);
    if (set.format === null || set.scores[side - 1] < set.format.wins) return false;
    const name = row[`pName${side}`];
    this.controller.showNotice(this.controller.t('match.capped', { name: typeof name === 'string' && name !== '' ? name : `P${side}`, wins: set.format.wins }));
    return true;
  }

  // A set that a change of the state ends: the win animation plays by itself
  // when `autoWin` is on. Every controller sees it; the one that joined
  // first (the lowest id among the controllers of the server's list) sends
  // it, with a test of the counter and the score as they were, so that it
  // plays once even while the list is changing.
  onState(initial) {
    const row = playersRow(this.conn.documents.state);
    const set = setState(row);
    const was = this.winner;
    this.winner = set.winner;
    if (initial || was === null || was !== 0 || set.winner === 0) return;
    if (this.conn.documents.controller?.autoWin !== true || !this.firstController()) return;
    const counter = this.conn.documents.state?.winAnimeRequestId;
    const count = Number.isFinite(counter) ? counter : 0;
    const operations = [
      { op: 'test', path: pointer('tarv', 0, `pScore${set.winner}`), value: set.scores[set.winner - 1] },
      Number.isFinite(counter) ? { op: 'test', path: '/winAnimeRequestId', value: counter } : null,
      { op: 'add', path: '/winAnimeRequestId', value: count + 1 },
    ].filter((operation) => operation !== null);
    // Another controller played it already, or the score moved on: nothing.
    this.conn.jsonPatch('state', operations).catch(() => {});
  }

  firstController() {
    const ids = (this.conn.clients ?? []).filter((client) => client.kind === 'controller').map((client) => client.id);
    return this.conn.clientId !== null && (ids.length === 0 || Math.min(...ids) === this.conn.clientId);
  }

  // The grand final's reset, in one change: the round named in the
  // overlay's language, both sides "[L]", both scores 0.
  grandFinalReset() {
    const row = playersRow(this.conn.documents.state);
    const at = (member) => pointer('tarv', 0, member);
    const operations = [
      { op: 'test', path: at('round'), value: row.round },
      { op: 'replace', path: at('round'), value: t(this.overlayLanguage(), 'round.grandFinalReset') },
    ];
    for (const side of [1, 2]) {
      operations.push({ op: 'add', path: at(`pLosers${side}`), value: true }, { op: 'add', path: at(`pScore${side}`), value: 0 });
    }
    this.controller.send(this.conn.jsonPatch('state', operations)).catch(() => {});
  }

  render(name) {
    if (name === 'controller' || name === 'overlay' || name === null) for (const read of this.switches) read();
    if (name !== null && name !== 'state' && name !== 'app') return;
    const state = this.conn.documents.state;
    const row = playersRow(state);
    const match = readMatch(state);
    this.round.render(match.round);
    this.phase.render(match.phase);
    this.event.render(match.eventName);
    for (const [i, side] of [1, 2].entries()) {
      this.handles[i].handle.render(match.players[i].handle);
      this.handles[i].pronouns.render(match.players[i].pronouns);
      document.getElementById(`losers${side}`).checked = match.players[i].losers;
    }
    const format = readFormat(row.format);
    if (document.activeElement !== this.formatType) this.formatType.value = format?.type ?? '';
    if (document.activeElement !== this.formatGames) this.formatGames.value = format ? String(format.games) : '';
    this.formatGames.disabled = format === null && this.formatType.value === '';
    this.renderSet(row, match);
    this.casters.render(name);
  }

  renderSet(row, match) {
    const t = (key, values) => this.controller.t(key, values);
    const set = setState(row);
    const box = document.getElementById('set-state');
    const text = document.getElementById('set-text');
    box.dataset.over = String(set.winner !== 0);
    if (set.format === null) {
      text.textContent = t('match.stateNone');
    } else if (set.winner === 0) {
      text.textContent = t('match.statePlaying', { format: formatText(set.format, this.controller.language), wins: set.format.wins });
    } else {
      const name = row[`pName${set.winner}`];
      text.textContent = t('match.stateOver', { name: typeof name === 'string' && name !== '' ? name : `P${set.winner}`, score1: set.scores[set.winner - 1], score2: set.scores[2 - set.winner] });
    }
    document.getElementById('set-win').hidden = set.winner === 0;
    const loser = set.winner === 0 ? 0 : 3 - set.winner;
    const reset = set.winner !== 0 && isGrandFinal(match.round) && match.players[set.winner - 1].losers && !match.players[loser - 1].losers;
    document.getElementById('set-reset').hidden = !reset;
    document.getElementById('set-reset-hint').hidden = !reset;
  }

  onLanguage() {
    const t = (key) => this.controller.t(key);
    for (const side of [1, 2]) {
      document.getElementById(`handle${side}`).placeholder = t('match.handle');
      document.getElementById(`pronouns${side}`).placeholder = t('match.pronouns');
    }
    this.casters.onLanguage();
    this.render(null);
  }
}
