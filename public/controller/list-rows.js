// An editable list of the state shown as rows of a template: one row for
// each entry, made as the list grows and hidden past its end, each with its
// number and its up, down and remove buttons. Entries are added at the end,
// moved and removed by JSON Patches that test the entry they move, so that
// two controllers never undo each other's change; the first entry makes the
// list (or the member that holds it) through a NewMember, so that a quick
// second press never makes it again over the first. The panel gives what
// its rows hold besides, and draws them.

import { pointer } from '/shared/connection.js';
import { translate } from '/shared/i18n.js';
import { NewMember } from './new-member.js';

export class ListRows {
  // `path`: the members of the state down to the list; `prefix`: the class
  // names' start in the row template (`${prefix}-up`); `build(element, at)`
  // fills a new row and gives its parts; `removing(entry)` gives operations
  // that go in the same change as an entry's removal.
  constructor(controller, { path, template, list, empty, prefix, build, removing = () => [] }) {
    this.controller = controller;
    this.conn = controller.conn;
    this.path = path;
    this.template = document.getElementById(template).content.firstElementChild;
    this.list = document.getElementById(list);
    this.empty = document.getElementById(empty);
    this.prefix = prefix;
    this.build = build;
    this.removing = removing;
    this.rows = [];
    this.made = new NewMember(() => this.stored() !== null);
  }

  // The list as the state holds it, when it is one.
  stored() {
    const list = this.path.reduce((value, member) => value?.[member], this.conn.documents.state);
    return Array.isArray(list) ? list : null;
  }

  patch(operations) {
    return this.controller.send(this.conn.jsonPatch('state', operations));
  }

  // Adds `value` at the end; `whole()` gives the operation that makes the
  // list with it when the state has none.
  append(value, whole) {
    return this.made.run({
      make: () => this.patch([whole()]),
      change: () => this.patch([{ op: 'add', path: `${pointer(...this.path)}/-`, value }]),
    });
  }

  remove(at) {
    const list = this.stored();
    if (list === null || at >= list.length) return;
    this.patch([
      { op: 'test', path: pointer(...this.path, at), value: list[at] },
      { op: 'remove', path: pointer(...this.path, at) },
      ...this.removing(list[at]),
    ]).catch(() => {});
  }

  move(from, to) {
    const list = this.stored();
    if (list === null || to < 0 || to >= list.length) return;
    this.patch([
      { op: 'test', path: pointer(...this.path, from), value: list[from] },
      { op: 'move', from: pointer(...this.path, from), path: pointer(...this.path, to) },
    ]).catch(() => {});
  }

  makeRow(at) {
    const element = this.template.cloneNode(true);
    const part = (name) => element.querySelector(`.${this.prefix}-${name}`);
    element.dataset.index = String(at);
    const index = part('index');
    if (index !== null) index.textContent = String(at + 1);
    const parts = this.build(element, at);
    const up = part('up');
    const down = part('down');
    up.addEventListener('click', () => this.move(at, at - 1));
    down.addEventListener('click', () => this.move(at, at + 1));
    part('remove').addEventListener('click', () => this.remove(at));
    translate(element, this.controller.language);
    this.list.append(element);
    return { element, up, down, ...parts };
  }

  // Rows for `list`; `draw(row, entry, at)` draws each one shown.
  render(list, draw) {
    while (this.rows.length < list.length) this.rows.push(this.makeRow(this.rows.length));
    for (const [at, row] of this.rows.entries()) {
      row.element.hidden = at >= list.length;
      if (at >= list.length) continue;
      draw(row, list[at], at);
      row.up.disabled = at === 0;
      row.down.disabled = at >= list.length - 1;
    }
    this.empty.hidden = list.length > 0;
  }
}
