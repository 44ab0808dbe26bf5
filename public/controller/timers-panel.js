// The timers: each a card with its time as it runs, its buttons (start,
// pause or resume, reset, a minute less or more, count down to a time of
// day), each one request of the server's timer actions, and its settings
// (label, mode, length, end text, the scene its end switches to), changed
// as JSON Patches of its own members. "main" is always offered, and the
// docked view holds its time and buttons too. The time shown is worked out
// on every frame from the state and the server's clock; nothing is counted.

import { pointer } from '/shared/connection.js';
import { MAIN_TIMER, readTimers, SCENES, TIMER_MODES, timerShown } from '/shared/flow-members.js';
import { translate } from '/shared/i18n.js';
import { setText } from './frame-clock.js';
import { DEFAULT_TIMER, formatDuration, localTime, parseDuration } from './flow-text.js';
import { NewMember } from './new-member.js';
import { bindTextField } from './text-field.js';

const MINUTE_MS = 60 * 1000;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The timer `name` of the state as drawn: the default for "main" when the
// state has none, null for a timer that is broken or not there.
export function timerOf(state, name) {
  const read = readTimers(state).timers.get(name);
  if (read) return read;
  const stored = state?.timers?.[name];
  return name === MAIN_TIMER && (stored === undefined || stored === null) ? { name, ...DEFAULT_TIMER } : null;
}

// What the buttons offer for a timer: "idle" (not started, or reset),
// "running", "paused" (stopped with time run), "ended".
export function timerPhase(timer, shown) {
  if (shown.ended) return 'ended';
  if (timer.running) return 'running';
  return timer.elapsedMs > 0 ? 'paused' : 'idle';
}

// Sends one of the server's timer actions.
export function timerAction(controller, name, action, query = {}) {
  const search = new URLSearchParams(query).toString();
  const url = `/api/timers/${encodeURIComponent(name)}/${action}${search === '' ? '' : `?${search}`}`;
  return controller.send(controller.conn.send('POST', url)).catch(() => {});
}

// A timer's face and buttons, from `tpl-timer-controls`: in the timer's
// card and in the docked view.
export class TimerControls {
  constructor(controller, name, { showLabel = false } = {}) {
    this.controller = controller;
    this.conn = controller.conn;
    this.name = name;
    this.showLabel = showLabel;
    this.element = document.getElementById('tpl-timer-controls').content.firstElementChild.cloneNode(true);
    this.element.dataset.timer = name;
    this.time = this.element.querySelector('.timer-time');
    this.status = this.element.querySelector('.timer-status');
    this.label = this.element.querySelector('.timer-label');
    this.label.hidden = !showLabel;
    const act = (action, query) => timerAction(controller, this.name, action, query);
    this.start = this.element.querySelector('.timer-start');
    this.toggle = this.element.querySelector('.timer-toggle');
    this.start.addEventListener('click', () => act('start'));
    this.toggle.addEventListener('click', () => act(this.toggle.dataset.action));
    this.element.querySelector('.timer-reset').addEventListener('click', () => act('reset'));
    this.element.querySelector('.timer-minus').addEventListener('click', () => act('add', { ms: String(-MINUTE_MS) }));
    this.element.querySelector('.timer-plus').addEventListener('click', () => act('add', { ms: String(MINUTE_MS) }));
    this.phase = '';
  }

  timer() {
    return timerOf(this.conn.documents.state, this.name);
  }

  // Runs on every frame: the time, and the buttons when the phase changed.
  draw(serverNow) {
    const timer = this.timer();
    if (timer === null) {
      this.phase = 'broken';
      this.element.dataset.state = 'broken';
      setText(this.time, '--:--');
      setText(this.status, this.controller.t('timer.broken'));
      return;
    }
    const shown = timerShown(timer, serverNow);
    setText(this.time, shown.text);
    if (this.showLabel) setText(this.label, timer.label === '' ? this.name : timer.label);
    if (timerPhase(timer, shown) !== this.phase) this.renderButtons();
  }

  // The buttons and the state's word for the timer as it is now.
  renderButtons() {
    const t = (key) => this.controller.t(key);
    const timer = this.timer();
    if (timer === null) return;
    const phase = timerPhase(timer, timerShown(timer, this.conn.serverNow()));
    this.phase = phase;
    this.element.dataset.state = phase;
    this.element.dataset.mode = timer.mode;
    setText(this.status, t(`timer.phase.${phase}`));
    setText(this.start.querySelector('span'), t(phase === 'idle' ? 'timer.start' : 'timer.restart'));
    const pause = phase === 'running';
    this.toggle.dataset.action = pause ? 'pause' : 'resume';
    this.toggle.disabled = phase === 'idle' || phase === 'ended';
    setText(this.toggle.querySelector('span'), t(pause ? 'timer.pause' : 'timer.resume'));
    // The next press the operator is likely to make stands out.
    this.start.classList.toggle('primary', phase === 'idle' || phase === 'ended');
    this.toggle.classList.toggle('primary', phase === 'running' || phase === 'paused');
  }

  onLanguage() {
    this.renderButtons();
  }
}

// A timer's card in the Flow view: its controls and settings.
class TimerCard {
  constructor(panel, name) {
    this.panel = panel;
    this.controller = panel.controller;
    this.conn = panel.conn;
    this.name = name;
    this.made = new NewMember(() => isObject(this.conn.documents.state?.timers?.[name]));
    this.element = document.getElementById('tpl-timer').content.firstElementChild.cloneNode(true);
    this.element.dataset.timer = name;
    this.element.querySelector('.timer-name').textContent = name;
    this.controls = new TimerControls(this.controller, name);
    this.element.querySelector('.timer-controls-slot').append(this.controls.element);
    const field = (selector) => this.element.querySelector(selector);
    this.labelField = bindTextField(field('.timer-label-field'), (label) => this.change({ label }));
    this.endText = bindTextField(field('.timer-end-text'), (endText) => this.change({ endText }));
    this.duration = field('.timer-duration');
    this.durationField = bindTextField(this.duration, (text) => {
      const ms = parseDuration(text);
      if (ms === null) {
        this.controller.showRequestError(this.controller.t('timer.durationBad'));
        return Promise.reject(new Error('bad duration'));
      }
      return this.change({ durationMs: ms });
    });
    this.mode = field('.timer-mode');
    this.mode.append(...TIMER_MODES.map((mode) => option(mode, `timer.mode.${mode}`)));
    this.mode.addEventListener('change', () => this.change({ mode: this.mode.value }).catch(() => this.render()));
    this.endScene = field('.timer-end-scene');
    this.endScene.append(option('', 'timer.endSceneNone'), ...SCENES.map((scene) => option(scene, `scene.${scene}`)));
    this.endScene.addEventListener('change', () => this.change({ endScene: this.endScene.value }).catch(() => this.render()));
    this.until = field('.timer-until-time');
    const countTo = () => {
      if (!/^\d{2}:\d{2}$/.test(this.until.value)) {
        this.until.focus();
        return;
      }
      timerAction(this.controller, name, 'until', { time: this.until.value });
    };
    field('.timer-until-go').addEventListener('click', countTo);
    this.until.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') countTo();
    });
    translate(this.element, this.controller.language);
  }

  // Members of the timer as JSON Patch operations of their own; a timer the
  // state lacks ("main" before its first use) is made whole.
  change(members) {
    const parts = () => this.controller.send(this.conn.jsonPatch('state', Object.entries(members).map(([member, value]) => ({
      op: 'add',
      path: pointer('timers', this.name, member),
      value,
    }))));
    return this.made.run({
      make: () => {
        const timer = { ...DEFAULT_TIMER, ...members };
        const timers = this.conn.documents.state?.timers;
        const operation = isObject(timers)
          ? { op: 'add', path: pointer('timers', this.name), value: timer }
          : { op: 'add', path: '/timers', value: { [this.name]: timer } };
        return this.controller.send(this.conn.jsonPatch('state', [operation]));
      },
      change: parts,
    });
  }

  render() {
    const timer = this.controls.timer();
    this.element.dataset.broken = String(timer === null);
    if (timer === null) return;
    this.labelField.render(timer.label);
    this.endText.render(timer.endText);
    this.durationField.render(formatDuration(timer.durationMs));
    if (document.activeElement !== this.mode) this.mode.value = timer.mode;
    if (document.activeElement !== this.endScene) this.endScene.value = timer.endScene;
    if (document.activeElement !== this.until && timer.untilEpochMs !== null && this.until.value === '') {
      this.until.value = localTime(timer.untilEpochMs);
    }
    this.element.querySelector('.timer-duration-row').hidden = timer.mode === 'until';
    this.controls.renderButtons();
  }

  onLanguage() {
    this.duration.placeholder = '05:00';
    this.controls.onLanguage();
  }
}

export class TimersPanel {
  constructor(controller) {
    this.controller = controller;
    this.conn = controller.conn;
    this.list = document.getElementById('timer-list');
    this.cards = new Map(); // name -> TimerCard
    // The docked view: the main timer's face and buttons.
    this.docked = new TimerControls(controller, MAIN_TIMER, { showLabel: true });
    document.getElementById('dock-timer').append(this.docked.element);
    controller.clock.add((now) => {
      this.docked.draw(now);
      for (const card of this.cards.values()) card.controls.draw(now);
    });
  }

  // "main" first, then the others in the state's order.
  names() {
    const stored = this.conn.documents.state?.timers;
    const others = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? Object.keys(stored) : [];
    return [MAIN_TIMER, ...others.filter((name) => name !== MAIN_TIMER)];
  }

  render(name) {
    if (name !== null && name !== 'state') return;
    const names = this.names();
    for (const [timer, card] of this.cards) {
      if (!names.includes(timer)) {
        card.element.remove();
        this.cards.delete(timer);
      }
    }
    for (const [at, timer] of names.entries()) {
      let card = this.cards.get(timer);
      if (!card) {
        card = new TimerCard(this, timer);
        card.onLanguage();
        this.cards.set(timer, card);
      }
      // Moved only when out of place: a card taken out loses the focus of
      // the field being typed in.
      if (this.list.children[at] !== card.element) this.list.insertBefore(card.element, this.list.children[at] ?? null);
      card.render();
    }
    this.docked.renderButtons();
  }

  onLanguage() {
    for (const card of this.cards.values()) card.onLanguage();
    this.docked.onLanguage();
  }
}

function option(value, key) {
  const element = document.createElement('option');
  element.value = value;
  element.dataset.i18n = key;
  return element;
}
