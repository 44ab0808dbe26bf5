// The casters in the Main view: up to four, each with a name (offered from
// the roster as the players' names are), a handle, pronouns and a photo of
// data/imgs/member; added, removed and reordered by JSON Patches of
// `casters` that test the entry they move, so that two controllers never
// undo each other's change; and the switch of `castersVisible`.

import { pointer } from '/shared/connection.js';
import { MAX_CASTERS, readMatch } from '/shared/match-members.js';
import { matchRoster } from './roster.js';
import { ImagePicker } from './image-picker.js';
import { attachSuggestions } from './suggest-field.js';
import { bindTextField } from './text-field.js';

const TEXT_MEMBERS = ['name', 'handle', 'pronouns'];

export class CastersCard {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.list = document.getElementById('caster-list');
    const graphics = controller.panels.graphics;
    const template = document.getElementById('tpl-caster-row').content.firstElementChild;
    this.rows = Array.from({ length: MAX_CASTERS }, (_, at) => {
      const element = template.cloneNode(true);
      element.dataset.index = String(at);
      element.querySelector('.caster-index').textContent = String(at + 1);
      const fields = {};
      for (const member of TEXT_MEMBERS) {
        const input = element.querySelector(`.caster-${member}`);
        let suggestions = null;
        fields[member] = bindTextField(input, (value) => this.changeCaster(at, { [member]: value }), {
          savesWhileTyping: () => !suggestions?.open,
        });
        if (member === 'name') {
          suggestions = attachSuggestions(input, {
            words: (typed) => this.rosterNames(typed),
            pick: (word) => this.pickFromRoster(at, word.entry),
            label: () => this.controller.t('roster.suggestions'),
          });
        }
      }
      const picker = new ImagePicker({
        controller,
        catalog: graphics.catalog,
        dialog: graphics.dialog,
        category: 'member',
        labelKey: 'casters.image',
        titleKey: 'casters.imageTitle',
        value: () => this.casterAt(at)?.image ?? '',
        pick: (name) => this.changeCaster(at, { image: name }),
      });
      picker.titleValues = { n: at + 1 };
      element.querySelector('.caster-picker').append(picker.button);
      graphics.pickers.push(picker);
      element.querySelector('.caster-up').addEventListener('click', () => this.move(at, at - 1));
      element.querySelector('.caster-down').addEventListener('click', () => this.move(at, at + 1));
      element.querySelector('.caster-remove').addEventListener('click', () => this.remove(at));
      element.hidden = true;
      this.list.append(element);
      return { element, fields, picker };
    });
    document.getElementById('caster-add').addEventListener('click', () => this.add());
    const visible = document.getElementById('casters-visible');
    visible.addEventListener('change', () => {
      this.controller.send(this.conn.mergePatch('state', { castersVisible: visible.checked })).catch(() => this.render(null));
    });
  }

  // `casters` of the state as it stands, when it is a list.
  stored() {
    const list = this.conn.documents.state?.casters;
    return Array.isArray(list) ? list : null;
  }

  casterAt(at) {
    return readMatch(this.conn.documents.state).casters[at] ?? null;
  }

  rosterNames(typed) {
    const entries = this.controller.panels.main.roster.entries ?? [];
    if (typed.trim() === '') return [];
    return matchRoster(entries, typed).map((entry) => ({ text: entry.name, detail: entry.team ?? '', entry }));
  }

  // The caster's name, handle, pronouns and photo from the roster, in one
  // change; the columns that the roster lacks leave their members alone.
  pickFromRoster(at, entry) {
    const members = { name: entry.name };
    for (const [member, column] of [['handle', 'handle'], ['pronouns', 'pronouns'], ['image', 'memberImage']]) {
      if (typeof entry[column] === 'string') members[member] = entry[column];
    }
    this.rows[at].fields.name.adopt(entry.name);
    this.changeCaster(at, members).catch(() => this.render(null));
  }

  changeCaster(at, members) {
    const operations = Object.entries(members).map(([member, value]) => ({ op: 'add', path: pointer('casters', at, member), value }));
    return this.controller.send(this.conn.jsonPatch('state', operations));
  }

  add() {
    const list = this.stored();
    const fresh = { name: '', handle: '', pronouns: '', image: '' };
    if (list !== null && list.length >= MAX_CASTERS) {
      this.controller.showNotice(this.controller.t('casters.full'));
      return;
    }
    const request = list === null
      ? this.conn.mergePatch('state', { casters: [fresh] })
      : this.conn.jsonPatch('state', [{ op: 'add', path: '/casters/-', value: fresh }]);
    this.controller.send(request).catch(() => {});
  }

  remove(at) {
    const list = this.stored();
    if (list === null || at >= list.length) return;
    this.controller.send(this.conn.jsonPatch('state', [
      { op: 'test', path: pointer('casters', at), value: list[at] },
      { op: 'remove', path: pointer('casters', at) },
    ])).catch(() => {});
  }

  move(from, to) {
    const list = this.stored();
    if (list === null || to < 0 || to >= list.length) return;
    this.controller.send(this.conn.jsonPatch('state', [
      { op: 'test', path: pointer('casters', from), value: list[from] },
      { op: 'move', from: pointer('casters', from), path: pointer('casters', to) },
    ])).catch(() => {});
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const match = readMatch(this.conn.documents.state);
    const count = Math.min(this.stored()?.length ?? 0, MAX_CASTERS);
    for (const [at, row] of this.rows.entries()) {
      row.element.hidden = at >= count;
      const caster = match.casters[at] ?? { name: '', handle: '', pronouns: '' };
      for (const member of TEXT_MEMBERS) row.fields[member].render(caster[member]);
      row.element.querySelector('.caster-up').disabled = at === 0;
      row.element.querySelector('.caster-down').disabled = at >= count - 1;
      row.picker.render();
    }
    document.getElementById('casters-empty').hidden = count > 0;
    document.getElementById('caster-add').disabled = count >= MAX_CASTERS;
    document.getElementById('casters-visible').checked = match.castersVisible;
  }

  onLanguage() {
    const t = (key) => this.controller.t(key);
    for (const row of this.rows) {
      for (const member of TEXT_MEMBERS) {
        row.element.querySelector(`.caster-${member}`).placeholder = t(member === 'name' ? 'casters.name' : `match.${member}`);
      }
    }
    for (const element of this.list.querySelectorAll('[data-i18n-title]')) {
      element.title = t(element.dataset.i18nTitle);
      element.setAttribute('aria-label', element.title);
    }
  }
}
