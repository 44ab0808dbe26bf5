// A timer on a scene: its label and its time, computed from the timer as the
// state holds it and the server's clock on every frame, never counted, so a
// browser source that was hidden shows the right time on its first frame
// back. The text is written only when it changes. A timer that is absent or
// broken is not drawn.

import { timerShown } from '/shared/flow-members.js';
import { fitText } from './fit-text.js';

export class TimerView {
  // `root` holds a `.timer-text` and, optionally, a `.timer-label`; `sizes`
  // [largest, smallest] in px for the time (an end text may be long).
  constructor(root, sizes) {
    this.root = root;
    this.sizes = sizes;
    this.label = root.querySelector('.timer-label');
    this.text = root.querySelector('.timer-text');
    this.timer = null;
    this.shown = null;
  }

  // `timer`: the timer as the flow's reader gives it, or null for none.
  set(timer) {
    this.timer = timer ?? null;
    this.root.dataset.empty = String(this.timer === null);
    // The time's element names its timer: `[data-timer="main"]`.
    this.text.dataset.timer = this.timer?.name ?? '';
    this.text.hidden = this.timer === null;
    if (this.label) {
      const label = typeof this.timer?.label === 'string' ? this.timer.label : '';
      if (this.label.textContent !== label) this.label.textContent = label;
      this.label.hidden = label === '';
    }
  }

  tick(now) {
    if (this.timer === null) return;
    const { text, ended } = timerShown(this.timer, now);
    if (text === this.shown) return;
    const refit = this.shown === null || text.length !== this.shown.length;
    this.shown = text;
    this.text.textContent = text;
    this.text.dataset.ended = String(ended);
    if (refit) this.refit();
  }

  refit() {
    fitText(this.text, this.sizes);
  }
}
