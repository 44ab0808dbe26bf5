// The history panel: the show state's last changes in the operator's words,
// who made each and when, with "go back to here"; and Undo, which reverts
// the state's latest change whoever made it. An undo is a change of its own:
// undoing it again brings the change back.

// Show graphics: the words for the players' teams and images, the logo and the banner
import { describeGraphicsEdit, swappedEdits } from './graphics-words.js';
// The match: the round, phase, format, [L], handles, casters and the event
import { describeMatchEdit, describeReset } from './match-words.js';
// The show's flow: scenes, timers, up next, lower thirds, sponsors
import { describeFlow } from './flow-words.js';
import { flowVersions } from './history-versions.js';

const SHOWN = 50;
const REFRESH_DELAY_MS = 150;

export class HistoryPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.changes = [];
    this.failed = false;
    this.visible = false;
    this.list = document.getElementById('history-list');
    document.getElementById('undo').addEventListener('click', () => this.undo());
  }

  onShow() {
    this.visible = true;
    this.load();
  }

  onHide() {
    this.visible = false;
  }

  onLanguage() {
    this.renderList();
  }

  render(name) {
    if (!this.visible || (name !== null && name !== 'state')) return;
    clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(() => this.load(), REFRESH_DELAY_MS);
  }

  async load() {
    try {
      this.changes = await this.conn.history('state');
      this.failed = false;
    } catch {
      this.failed = true;
    }
    this.renderList();
  }

  // Reverts the latest change: back to the version before it, on the
  // condition that nothing changed the state in the meantime (then once
  // more, against the history as it is then).
  async undo() {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      let changes;
      try {
        changes = await this.conn.history('state');
      } catch (error) {
        this.controller.showRequestError(error.message);
        return;
      }
      if (changes.length < 2) {
        this.controller.showNotice(this.controller.t('history.nothingToUndo'));
        return;
      }
      try {
        await this.conn.revert('state', changes[1].version, { ifMatch: changes[0].version });
        return;
      } catch (error) {
        if (error.status === 412 && attempt === 0) continue;
        this.controller.showRequestError(error.message);
        return;
      }
    }
  }

  goBackTo(version) {
    this.controller.send(this.conn.revert('state', version)).catch(() => {});
  }

  renderList() {
    const t = (key, values) => this.controller.t(key, values);
    const empty = document.getElementById('history-empty');
    empty.hidden = !this.failed && this.changes.length > 0;
    empty.textContent = this.failed ? t('history.error') : t('history.empty');
    const template = document.getElementById('tpl-history').content.firstElementChild;
    const shownChanges = this.changes.slice(0, SHOWN);
    const flows = flowVersions(this.conn.documents.state, shownChanges);
    this.list.replaceChildren(
      ...shownChanges.map((change, index) => {
        const item = template.cloneNode(true);
        item.dataset.version = change.version;
        item.dataset.by = change.by;
        item.classList.toggle('current', index === 0);
        const time = item.querySelector('.history-time');
        time.textContent = Number.isFinite(change.time) ? new Date(change.time).toLocaleTimeString(this.controller.language) : '';
        time.dateTime = Number.isFinite(change.time) ? new Date(change.time).toISOString() : '';
        item.querySelector('.history-what').textContent = describeChange(change, t, flows[index]);
        item.querySelector('.history-who').textContent = describeClient(change.client, this.conn.clientName, t);
        const back = item.querySelector('.history-back');
        if (index === 0) {
          back.replaceWith(Object.assign(document.createElement('span'), {
            className: 'history-now',
            textContent: t('history.now'),
          }));
        } else {
          back.textContent = t('history.goBack');
          back.addEventListener('click', () => this.goBackTo(change.version));
        }
        return item;
      }),
    );
  }
}

// Who made a change, as the operator knows them.
export function describeClient(client, ownName, t) {
  if (typeof client !== 'string' || client === '') return t('history.who.unknown');
  if (client === ownName) return t('history.who.this');
  if (client.startsWith('controller/')) return t('history.who.controller');
  if (client === 'server') return t('history.who.server');
  // An address: a client that gave no name, such as a button panel.
  if (/^[0-9.]+$/.test(client) || (client.includes(':') && /^[0-9a-f:.]+$/i.test(client))) return t('history.who.panel', { address: client });
  return client;
}

// What a change of the show state did, in words: "Player 1 score 2 → 3".
// `flow`: the show's flow on both sides of the change, when it is known
// (history-versions.js).
export function describeChange(change, t, flow = null) {
  if (change.by === 'load') return t(change.client === 'server' ? 'history.loadedAtStart' : 'history.showLoaded');
  const parts = describePatch(Array.isArray(change.patch) ? change.patch : [], t, change, flow);
  const text = parts.length > 0 ? parts.join(t('history.separator')) : t('history.noChange');
  return change.by === 'revert' ? t('history.reverted', { what: text }) : text;
}

// The patch as a list of edits: each path with its value before and after
// (the diff names the value before in a "test" ahead of every replace and
// remove).
function edits(patch) {
  const byPath = new Map();
  const tested = new Map();
  for (const op of patch) {
    if (op === null || typeof op !== 'object' || typeof op.path !== 'string') continue;
    if (op.op === 'test') {
      tested.set(op.path, op.value);
    } else if (op.op === 'replace' || op.op === 'add' || op.op === 'remove') {
      byPath.set(op.path, {
        path: op.path,
        before: tested.has(op.path) ? tested.get(op.path) : undefined,
        after: op.op === 'remove' ? undefined : op.value,
      });
    }
  }
  return [...byPath.values()];
}

function describePatch(patch, t, change, flow) {
  const list = edits(patch);
  const at = (path) => list.find((edit) => edit.path === path);
  const used = new Set();
  // The show's flow first: loading the next match sets the players' members.
  const parts = describeFlow(list, used, t, change, flow, shown);
  const rest = list.filter((edit) => !used.has(edit));
  // Show graphics: a swap exchanges every member of the players.
  const swapped = swappedEdits(rest);
  if (swapped.length > 0) {
    parts.push(t('history.swapped'));
    for (const edit of swapped) used.add(edit);
  }
  // The match: a grand final's reset is one thing.
  const reset = describeReset(rest, used, t);
  if (reset !== null) parts.push(reset);
  const score1 = at('/tarv/0/pScore1');
  const score2 = at('/tarv/0/pScore2');
  if (score1 && score2 && !used.has(score1) && !used.has(score2) && score1.after === 0 && score2.after === 0) {
    parts.push(t('history.scoresReset'));
    used.add(score1).add(score2);
  }
  for (const edit of list) {
    if (used.has(edit)) continue;
    parts.push(describeEdit(edit, t));
  }
  return parts;
}

function describeEdit({ path, before, after }, t) {
  const player = /^\/tarv\/0\/p(Score|Name)([12])$/.exec(path);
  if (player) {
    const key = player[1] === 'Score' ? 'history.score' : 'history.name';
    return t(key, { n: player[2], from: shown(before), to: shown(after) });
  }
  // Show graphics: the players' teams and images, the logo and the banner.
  const graphics = describeGraphicsEdit({ path, before, after }, t, shown);
  if (graphics !== null) return graphics;
  // The match.
  const match = describeMatchEdit({ path, before, after }, t, shown);
  if (match !== null) return match;
  if (path === '/stingerRequestId') return t('history.stinger');
  if (path === '/winAnimeRequestId') return t('history.win');
  if (path.startsWith('/configTab/stingerImage')) return describeStingerEdit(path.slice('/configTab/stingerImage'.length), before, after, t);
  if (path === '' || path === '/tarv') return t('history.replaced');
  const member = path.split('/').slice(1).map((token) => token.replaceAll('~1', '/').replaceAll('~0', '~')).join('.');
  return `${member}: ${shown(before)} → ${shown(after)}`;
}

// A change of the stinger's choice: which one plays, and how.
function describeStingerEdit(member, before, after, t) {
  if (member === '/fps') {
    const rate = (value) => (value === undefined ? t('history.none') : `${shown(value)} fps`);
    return t('history.stingerFps', { from: rate(before), to: rate(after) });
  }
  if (member === '/coverMs') {
    return after === undefined || after === null ? t('history.stingerCoverHalf') : t('history.stingerCover', { value: shown(after) });
  }
  if (member === '/muted') return t(after === true ? 'history.stingerMuted' : 'history.stingerSound');
  const value = after && typeof after === 'object' ? after.file || after.folder : after;
  return t('history.stingerImage', { value: shown(value) });
}

// A value as one short line: text as it is, anything else as JSON.
function shown(value) {
  if (value === undefined) return '—';
  const text = typeof value === 'string' ? (value === '' ? '""' : value) : JSON.stringify(value);
  return text.length > 40 ? `${text.slice(0, 39)}…` : text;
}
