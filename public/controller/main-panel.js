// The main panel: both players' names and scores, swap and reset. Names go in
// as JSON Patches of their own member, scores through the server's add
// action, so that two controllers never undo each other's change.

import { getJSON, pointer } from '/shared/connection.js';
import { PLAYER_MEMBERS } from '/shared/show-members.js';
import { RosterPanel } from './roster-panel.js';
import { PreviewCard } from './preview.js';
import { bindTextField } from './text-field.js';

const RESET_ARM_MS = 3000;

export class MainPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.names = [1, 2].map((side) => this.setUpName(side));
    for (const side of [1, 2]) {
      document.getElementById(`plus${side}`).addEventListener('click', () => this.addScore(side, 1));
      document.getElementById(`minus${side}`).addEventListener('click', () => this.addScore(side, -1));
    }
    document.getElementById('swap').addEventListener('click', () => this.swap());
    this.resetButton = document.getElementById('reset');
    this.resetButton.addEventListener('click', () => this.reset());
    // The roster: suggestions in the name fields, "Save to roster".
    this.roster = new RosterPanel(this);
    this.preview = new PreviewCard(controller);
  }

  onFiles(folder, version) {
    this.roster.onFiles(folder, version);
  }

  // The row of the show that holds both players, when the state has one.
  row() {
    const tarv = this.conn.documents.state?.tarv;
    const row = Array.isArray(tarv) ? tarv[0] : undefined;
    return row !== null && typeof row === 'object' && !Array.isArray(row) ? row : null;
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const row = this.row() ?? {};
    for (const side of [1, 2]) {
      const score = Number.isFinite(row[`pScore${side}`]) ? row[`pScore${side}`] : 0;
      document.getElementById(`score${side}`).textContent = String(score);
      document.getElementById(`minus${side}`).disabled = score <= 0;
      this.names[side - 1].render(typeof row[`pName${side}`] === 'string' ? row[`pName${side}`] : '');
    }
  }

  // A name field: saved as the other text fields are, but while the roster
  // offers names for the text, only on Enter or leaving the field, so that a
  // pick is one change.
  setUpName(side) {
    const member = `pName${side}`;
    const input = document.getElementById(`name${side}`);
    return bindTextField(input, (value) => this.changeRow({ [member]: value }), {
      savesWhileTyping: () => !this.roster.offers(side),
    });
  }

  // Sets members of the players' row; makes the row when the state has none.
  changeRow(members) {
    if (this.row() === null) {
      const row = { pName1: 'Player 1', pName2: 'Player 2', pScore1: 0, pScore2: 0, ...members };
      return this.controller.send(this.conn.mergePatch('state', { tarv: [row] }));
    }
    const operations = Object.entries(members).map(([member, value]) => ({
      op: 'add',
      path: pointer('tarv', 0, member),
      value,
    }));
    return this.controller.send(this.conn.jsonPatch('state', operations));
  }

  // Through the server's score action, which stops at the wins that the
  // set's format needs, as the match panel does here first with a word why.
  addScore(side, by) {
    const score = this.row()?.[`pScore${side}`];
    if (by < 0 && !(Number.isFinite(score) && score > 0)) return;
    if (by > 0 && this.controller.panels.match?.capped(side)) return;
    if (this.row() === null) {
      this.changeRow({ [`pScore${side}`]: Math.max(0, by) }).catch(() => {});
      return;
    }
    const query = new URLSearchParams({ player: String(side), by: String(by) });
    this.controller.send(this.conn.send('POST', `/api/score?${query}`)).catch(() => {});
  }

  // Show graphics: the swap moves every member of a player (name, score,
  // team, images) in one patch, so the sides never mix. A member that only
  // one side has moves over; one that neither has is left out. A patch made
  // from a row that changed meanwhile (a member added or removed elsewhere)
  // fails whole: it is made again once from the server's state.
  async swap() {
    const row = this.row();
    if (row === null) return;
    try {
      await this.conn.jsonPatch('state', swapOperations(row));
    } catch (error) {
      if (error.status !== 409) {
        this.controller.showRequestError(error.message);
        return;
      }
      try {
        const fresh = (await getJSON('/api/state')).data?.tarv?.[0];
        if (fresh === null || typeof fresh !== 'object' || Array.isArray(fresh)) return;
        await this.controller.send(this.conn.jsonPatch('state', swapOperations(fresh)));
      } catch {
        // shown by send()
      }
    }
  }

  // The first press arms the button, a second one within a few seconds resets.
  reset() {
    const button = this.resetButton;
    const label = button.querySelector('span');
    if (!button.classList.contains('armed')) {
      button.classList.add('armed');
      label.textContent = this.controller.t('main.resetConfirm');
      this.disarmTimer = setTimeout(() => this.disarm(), RESET_ARM_MS);
      return;
    }
    this.disarm();
    this.changeRow({ pScore1: 0, pScore2: 0 }).catch(() => {});
  }

  disarm() {
    clearTimeout(this.disarmTimer);
    this.resetButton.classList.remove('armed');
    this.resetButton.querySelector('span').textContent = this.controller.t('main.reset');
  }

  onLanguage() {
    this.disarm();
    this.roster.onLanguage();
    this.preview.onLanguage();
  }
}

// Show graphics: the JSON Patch that swaps the players of `row`, through a
// member `${base}Swap` that it leaves behind nowhere.
export function swapOperations(row) {
  const at = (member) => pointer('tarv', 0, member);
  const operations = [];
  for (const base of PLAYER_MEMBERS) {
    const one = `${base}1`;
    const two = `${base}2`;
    const hasOne = Object.hasOwn(row, one);
    const hasTwo = Object.hasOwn(row, two);
    if (hasOne && hasTwo) {
      operations.push(
        { op: 'move', from: at(one), path: at(`${base}Swap`) },
        { op: 'move', from: at(two), path: at(one) },
        { op: 'move', from: at(`${base}Swap`), path: at(two) },
      );
    } else if (hasOne) {
      operations.push({ op: 'move', from: at(one), path: at(two) });
    } else if (hasTwo) {
      operations.push({ op: 'move', from: at(two), path: at(one) });
    }
  }
  return operations;
}
