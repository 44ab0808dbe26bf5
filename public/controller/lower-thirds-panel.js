// The lower-third queue: items of two lines and a photo of data/imgs/member,
// typed or filled from a caster or a player, each staying on air for its
// seconds (or until "Off"). One item is cued: the one the operator chose,
// or else the next in the queue, the one after the item on air. "Take" puts
// the cued item on air, "Next" the next in the queue, "Off" takes it off
// air: each one request of the server's lower-third actions, which take the
// one before off and let an item go off by itself at its end. The item on
// air is marked with its time left, worked out on every frame from the
// state and the server's clock. Items change through JSON Patches of their
// own members; the docked view holds the on-air line and the three buttons.

import { pointer } from '/shared/connection.js';
import { formatTimer, lowerThirdOnAir, readLowerThirds } from '/shared/flow-members.js';
import { playersRow, readMatch } from '/shared/match-members.js';
import { setText } from './frame-clock.js';
import { itemText } from './flow-text.js';
import { ImagePicker } from './image-picker.js';
import { ListRows } from './list-rows.js';
import { bindTextField } from './text-field.js';

const DEFAULT_SECONDS = 10;
const MAX_SECONDS = 3600;
const TEXT_MEMBERS = ['line1', 'line2'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (value) => (typeof value === 'string' ? value : '');

// An id that none of `items` has.
function newId(items) {
  for (;;) {
    const id = `lt-${[...crypto.getRandomValues(new Uint8Array(4))].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
    if (!items.some((item) => item?.id === id)) return id;
  }
}

function setData(element, member, value) {
  if (element.dataset[member] !== value) element.dataset[member] = value;
}

export class LowerThirdsPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.list = new ListRows(controller, {
      path: ['lowerThirds', 'items'],
      template: 'tpl-lt-row',
      list: 'lt-list',
      empty: 'lt-empty',
      prefix: 'lt',
      build: (element, at) => this.buildRow(element, at),
      removing: (item) => this.goingOff(item),
    });
    this.rows = this.list.rows;
    this.cued = null; // the id the operator cued, null to follow the queue
    for (const id of ['lt-take', 'dock-lt-take']) document.getElementById(id).addEventListener('click', () => this.take());
    for (const id of ['lt-next', 'dock-lt-next']) document.getElementById(id).addEventListener('click', () => this.act('next'));
    for (const id of ['lt-off', 'dock-lt-off']) document.getElementById(id).addEventListener('click', () => this.act('off'));
    document.getElementById('lt-add').addEventListener('click', () => this.add({ line1: '', line2: '', image: '' }, { focus: true }));
    this.fromCaster = document.getElementById('lt-add-caster');
    this.fromPlayer = document.getElementById('lt-add-player');
    this.fromCaster.addEventListener('change', () => this.addFrom(this.fromCaster, (at) => this.casterItem(at)));
    this.fromPlayer.addEventListener('change', () => this.addFrom(this.fromPlayer, (side) => this.playerItem(side)));
    this.cue = document.getElementById('dock-lt-cue');
    this.cue.addEventListener('change', () => {
      this.cued = this.cue.value === '' ? null : this.cue.value;
      this.renderCue();
    });
    this.onAirText = [document.getElementById('lt-on-air-text'), document.getElementById('dock-lt-now')];
    this.onAirLeft = [document.getElementById('lt-on-air-left'), document.getElementById('dock-lt-left')];
    this.offButtons = ['lt-off', 'dock-lt-off'].map((id) => document.getElementById(id));
    this.cards = ['lower-thirds', 'dock-lt'].map((id) => document.getElementById(id));
    controller.clock.add((now) => this.draw(now));
  }

  stored() {
    return this.list.stored();
  }

  read() {
    return readLowerThirds(this.conn.documents.state);
  }

  // The item that "Take" puts on air: the cued one, or else the next in the
  // queue.
  cuedItem() {
    const chosen = this.cued === null ? undefined : this.read().items.find((item) => item.id === this.cued);
    return chosen ?? this.queueNext();
  }

  // The item after the one on air: the first when none is, or the last is.
  queueNext() {
    const { items, onAir } = this.read();
    const at = onAir === null ? -1 : items.findIndex((item) => item.id === onAir.id);
    return items[at + 1] ?? items[0] ?? null;
  }

  act(action, query = {}) {
    const search = new URLSearchParams(query).toString();
    const url = `/api/lower-thirds/${action}${search === '' ? '' : `?${search}`}`;
    return this.controller.send(this.conn.send('POST', url)).catch(() => {});
  }

  // The cued item, or else the server's next: one request either way.
  take(id = this.cued) {
    this.cued = null;
    this.renderCue();
    if (id === null || !this.read().items.some((item) => item.id === id)) this.act('next');
    else this.act('take', { id });
  }

  add(members, { focus = false } = {}) {
    const list = this.stored();
    const item = { id: newId(list ?? []), line1: '', line2: '', image: '', seconds: DEFAULT_SECONDS, ...members };
    const at = list?.length ?? 0;
    this.list
      .append(item, () =>
        isObject(this.conn.documents.state?.lowerThirds)
          ? { op: 'add', path: '/lowerThirds/items', value: [item] }
          : { op: 'add', path: '/lowerThirds', value: { items: [item], onAir: null } },
      )
      .then(() => {
        if (focus) this.focusAt = at;
        this.render(null);
      })
      .catch(() => {});
  }

  addFrom(select, itemOf) {
    const value = select.value;
    select.value = '';
    if (value === '') return;
    const item = itemOf(Number(value));
    if (item) this.add(item);
  }

  casterItem(at) {
    const caster = readMatch(this.conn.documents.state).casters[at];
    if (!caster) return null;
    return { line1: caster.name, line2: [caster.handle, caster.pronouns].filter((text) => text !== '').join(' · '), image: caster.image };
  }

  playerItem(side) {
    const row = playersRow(this.conn.documents.state);
    const text = (member) => textOf(row[`${member}${side}`]).trim();
    return { line1: text('pName'), line2: [text('pTeam'), text('pHandle')].filter((part) => part !== '').join(' · '), image: text('pMemberImage') };
  }

  changeItem(at, members) {
    const operations = Object.entries(members).map(([member, value]) => ({ op: 'add', path: pointer('lowerThirds', 'items', at, member), value }));
    return this.controller.send(this.conn.jsonPatch('state', operations));
  }

  // An item on air goes off air with it, in the same change.
  goingOff(item) {
    const onAir = this.conn.documents.state.lowerThirds.onAir;
    return isObject(onAir) && onAir.id === item?.id
      ? [{ op: 'test', path: '/lowerThirds/onAir', value: onAir }, { op: 'replace', path: '/lowerThirds/onAir', value: null }]
      : [];
  }

  // A row's own parts: its lines, photo, seconds, cue and take.
  buildRow(element, at) {
    const fields = {};
    for (const member of TEXT_MEMBERS) {
      fields[member] = bindTextField(element.querySelector(`.lt-${member}`), (value) => this.changeItem(at, { [member]: value }));
    }
    const graphics = this.controller.panels.graphics;
    const picker = new ImagePicker({
      controller: this.controller,
      catalog: graphics.catalog,
      dialog: graphics.dialog,
      category: 'member',
      labelKey: 'lt.image',
      titleKey: 'lt.imageTitle',
      value: () => textOf(this.stored()?.[at]?.image),
      pick: (name) => this.changeItem(at, { image: name }),
    });
    picker.titleValues = { n: at + 1 };
    element.querySelector('.lt-picker').append(picker.button);
    const seconds = element.querySelector('.lt-seconds');
    seconds.addEventListener('change', () => {
      const typed = seconds.value.trim();
      const value = typed === '' ? null : Math.round(Number(typed));
      if (value !== null && !(Number.isFinite(value) && value >= 1 && value <= MAX_SECONDS)) {
        this.render(null);
        return;
      }
      this.changeItem(at, { seconds: value }).catch(() => this.render(null));
    });
    element.querySelector('.lt-cue').addEventListener('click', () => {
      const id = this.stored()?.[at]?.id;
      this.cued = typeof id === 'string' && this.cued !== id ? id : null;
      this.renderCue();
    });
    element.querySelector('.lt-take-one').addEventListener('click', () => {
      const id = this.stored()?.[at]?.id;
      if (typeof id === 'string') this.take(id);
    });
    this.placeholders(element);
    return { fields, picker, seconds, badge: element.querySelector('.lt-badge') };
  }

  placeholders(element) {
    const t = (key) => this.controller.t(key);
    element.querySelector('.lt-line1').placeholder = t('lt.line1');
    element.querySelector('.lt-line2').placeholder = t('lt.line2');
    element.querySelector('.lt-seconds').placeholder = '∞';
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const list = this.stored() ?? [];
    this.list.render(list, (row, entry) => {
      const item = isObject(entry) ? entry : {};
      row.element.dataset.id = textOf(item.id);
      for (const member of TEXT_MEMBERS) row.fields[member].render(textOf(item[member]));
      if (document.activeElement !== row.seconds) row.seconds.value = Number.isFinite(item.seconds) ? String(item.seconds) : '';
      row.picker.render();
    });
    this.renderSources();
    this.renderCue();
    if (this.focusAt !== undefined && this.focusAt < list.length) {
      this.rows[this.focusAt].element.querySelector('.lt-line1').focus();
      this.focusAt = undefined;
    }
  }

  // The casters and players an item can be filled from.
  renderSources() {
    const t = (key, values) => this.controller.t(key, values);
    const option = (value, text) => Object.assign(document.createElement('option'), { value, textContent: text });
    const casters = readMatch(this.conn.documents.state).casters;
    this.fromCaster.replaceChildren(
      option('', t('lt.fromCaster')),
      ...casters.flatMap((caster, at) => (caster && caster.name.trim() !== '' ? [option(String(at), caster.name)] : [])),
    );
    this.fromCaster.disabled = this.fromCaster.options.length === 1;
    const row = playersRow(this.conn.documents.state);
    this.fromPlayer.replaceChildren(
      option('', t('lt.fromPlayer')),
      ...[1, 2].flatMap((side) => {
        const name = textOf(row[`pName${side}`]).trim();
        return name === '' ? [] : [option(String(side), `P${side} · ${name}`)];
      }),
    );
    this.fromPlayer.disabled = this.fromPlayer.options.length === 1;
  }

  // The cued item: marked in the list, chosen in the docked view's list,
  // named on both Take buttons.
  renderCue() {
    const t = (key, values) => this.controller.t(key, values);
    const { items } = this.read();
    if (this.cued !== null && !items.some((item) => item.id === this.cued)) this.cued = null;
    const cued = this.cuedItem();
    for (const row of this.rows) {
      const mark = row.element.querySelector('.lt-cue');
      mark.setAttribute('aria-checked', String(cued !== null && row.element.dataset.id === cued.id));
      row.element.dataset.cued = mark.getAttribute('aria-checked');
    }
    const option = (value, text) => Object.assign(document.createElement('option'), { value, textContent: text });
    const next = this.queueNext();
    this.cue.replaceChildren(
      option('', next === null ? t('lt.cueNext') : t('lt.cueNextItem', { text: itemText(next) || t('lt.untitled') })),
      ...items.map((item, at) => option(item.id, `${at + 1}. ${itemText(item) || t('lt.untitled')}`)),
    );
    this.cue.value = this.cued ?? '';
    this.cue.disabled = items.length === 0;
    for (const id of ['lt-take', 'dock-lt-take', 'lt-next', 'dock-lt-next']) document.getElementById(id).disabled = items.length === 0;
    const label = cued === null ? t('lt.take') : t('lt.takeItem', { text: itemText(cued) || t('lt.untitled') });
    for (const id of ['lt-take', 'dock-lt-take']) {
      const button = document.getElementById(id);
      button.title = label;
      setText(button.querySelector('.lt-take-what'), cued === null ? '' : itemText(cued) || t('lt.untitled'));
    }
  }

  // Every frame: the item on air and its time left.
  draw(now) {
    const t = (key) => this.controller.t(key);
    const onAir = lowerThirdOnAir(this.read(), now);
    const left = onAir?.until == null ? '' : formatTimer(onAir.until - now, 'countdown');
    for (const element of this.onAirText) setText(element, onAir === null ? t('lt.nothingOnAir') : itemText(onAir) || t('lt.untitled'));
    for (const element of this.onAirLeft) {
      setText(element, left);
      element.hidden = left === '';
    }
    for (const button of this.offButtons) if (button.disabled !== (onAir === null)) button.disabled = onAir === null;
    for (const card of this.cards) setData(card, 'onAir', String(onAir !== null));
    for (const row of this.rows) {
      const on = onAir !== null && row.element.dataset.id === onAir.id && !row.element.hidden;
      setData(row.element, 'onAir', String(on));
      setText(row.badge, on ? (left === '' ? t('lt.onAir') : `${t('lt.onAir')} · ${left}`) : '');
    }
  }

  onLanguage() {
    for (const row of this.rows) this.placeholders(row.element);
    this.render(null);
  }
}
