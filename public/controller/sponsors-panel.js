// The sponsors: logos of data/imgs/logo shown in turn, each for the seconds
// set, on the scenes that show sponsors and, when the operator wants it, in a
// corner of the game scene. Each logo is a picker of its own (to replace
// it), moved and removed by JSON Patches that test the entry they move;
// "Add a logo" opens the pickers' dialog. The seconds and the two switches
// are merge patches of their own members. The logo in turn now is marked,
// worked out on every frame from the state and the server's clock as every
// page does, with how far its turn has gone.

import { pointer } from '/shared/connection.js';
import { MIN_SPONSOR_SECONDS, readSponsors, SPONSOR_SECONDS, sponsorIndex } from '/shared/flow-members.js';
import { ImagePicker } from './image-picker.js';
import { ListRows } from './list-rows.js';

const MAX_SECONDS = 600;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');

export class SponsorsPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.list = new ListRows(controller, {
      path: ['sponsors', 'images'],
      template: 'tpl-sponsor-row',
      list: 'sponsor-list',
      empty: 'sponsors-empty',
      prefix: 'sponsor',
      build: (element, at) => this.buildRow(element, at),
    });
    this.rows = this.list.rows;
    const graphics = controller.panels.graphics;
    this.graphics = graphics;
    // "Add a logo": the pickers' dialog for a logo that is not in the list
    // yet, so nothing is marked as chosen.
    const add = document.getElementById('sponsor-add');
    this.adder = {
      controller,
      catalog: graphics.catalog,
      category: 'logo',
      titleKey: 'sponsors.addTitle',
      button: add,
      value: () => '',
      pick: (name) => this.add(name),
    };
    graphics.catalog.onChange((category) => {
      if (category === 'logo' && graphics.dialog.picker === this.adder) graphics.dialog.renderTiles();
    });
    add.addEventListener('click', () => graphics.dialog.open(this.adder));
    this.seconds = document.getElementById('sponsor-seconds');
    this.seconds.min = String(MIN_SPONSOR_SECONDS);
    this.seconds.max = String(MAX_SECONDS);
    this.seconds.addEventListener('change', () => {
      const value = Math.round(Number(this.seconds.value));
      if (this.seconds.value === '' || !Number.isFinite(value) || value < MIN_SPONSOR_SECONDS || value > MAX_SECONDS) {
        this.render(null);
        return;
      }
      this.changeMembers({ seconds: value });
    });
    for (const [id, member] of [['sponsors-visible', 'visible'], ['sponsors-in-game', 'inGame']]) {
      const toggle = document.getElementById(id);
      toggle.addEventListener('change', () => this.changeMembers({ [member]: toggle.checked }));
    }
    controller.clock.add((now) => this.draw(now));
  }

  stored() {
    return this.list.stored();
  }

  changeMembers(members) {
    this.controller.send(this.conn.mergePatch('state', { sponsors: members })).catch(() => this.render(null));
  }

  // A logo is added at the end; a list made new takes the default seconds
  // and stays hidden until the operator shows it.
  add(name) {
    return this.list.append(name, () =>
      isObject(this.conn.documents.state?.sponsors)
        ? { op: 'add', path: '/sponsors/images', value: [name] }
        : { op: 'add', path: '/sponsors', value: { images: [name], seconds: SPONSOR_SECONDS, visible: false, inGame: false } },
    );
  }

  replace(at, name) {
    const list = this.stored();
    if (list === null || at >= list.length) return Promise.reject(new Error('gone'));
    return this.controller.send(this.conn.jsonPatch('state', [
      { op: 'test', path: pointer('sponsors', 'images', at), value: list[at] },
      { op: 'replace', path: pointer('sponsors', 'images', at), value: name },
    ]));
  }

  // A row's own parts: its logo's picker and its turn's progress.
  buildRow(element, at) {
    const picker = new ImagePicker({
      controller: this.controller,
      catalog: this.graphics.catalog,
      dialog: this.graphics.dialog,
      category: 'logo',
      labelKey: 'sponsors.image',
      titleKey: 'sponsors.imageTitle',
      value: () => textOf(this.stored()?.[at]),
      pick: (name) => (name === '' ? Promise.resolve(this.list.remove(at)) : this.replace(at, name)),
    });
    picker.titleValues = { n: at + 1 };
    element.querySelector('.sponsor-picker').append(picker.button);
    return { picker, progress: element.querySelector('.sponsor-progress span') };
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    this.list.render(this.stored() ?? [], (row, image, at) => {
      row.picker.titleValues = { n: at + 1 };
      row.picker.render();
    });
    const sponsors = readSponsors(this.conn.documents.state);
    if (document.activeElement !== this.seconds) this.seconds.value = String(sponsors.seconds);
    document.getElementById('sponsors-visible').checked = sponsors.visible;
    document.getElementById('sponsors-in-game').checked = sponsors.inGame;
  }

  // Every frame: which logo is in turn, and how far its turn has gone. The
  // readers leave out entries that are not file names, so the turn's index
  // is counted among the others.
  draw(now) {
    const sponsors = readSponsors(this.conn.documents.state);
    const { index, next } = sponsorIndex(sponsors, now);
    const valid = (this.stored() ?? []).flatMap((image, at) => (typeof image === 'string' && image !== '' ? [at] : []));
    const currentAt = index < 0 ? -1 : valid[index];
    const period = sponsors.seconds * 1000;
    for (const [at, row] of this.rows.entries()) {
      const current = at === currentAt && !row.element.hidden;
      if (row.element.dataset.current !== String(current)) row.element.dataset.current = String(current);
      if (current) row.progress.style.transform = `scaleX(${Math.min(1, Math.max(0, 1 - next / period)).toFixed(4)})`;
    }
  }

  onLanguage() {
    this.render(null);
  }
}
