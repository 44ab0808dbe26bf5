// The scoreboard: both names and scores of the players' row. A changed score
// rolls in and a changed name fades in when animations are on; with them off
// the new text simply replaces the old.

const ROLL_MS = 320;
const FADE_MS = 260;

export class Scoreboard {
  constructor() {
    this.board = document.getElementById('scoreboard');
    this.shown = { name1: null, name2: null, score1: null, score2: null };
  }

  render(state, animate) {
    const tarv = state?.tarv;
    const row = Array.isArray(tarv) && tarv[0] !== null && typeof tarv[0] === 'object' ? tarv[0] : {};
    for (const side of [1, 2]) {
      const name = row[`pName${side}`];
      const score = row[`pScore${side}`];
      this.setName(side, typeof name === 'string' ? name : '', animate);
      this.setScore(side, typeof score === 'number' && Number.isFinite(score) ? String(score) : '0', animate);
    }
    this.board.dataset.ready = 'true';
  }

  setName(side, text, animate) {
    const key = `name${side}`;
    if (this.shown[key] === text) return;
    const first = this.shown[key] === null;
    this.shown[key] = text;
    const element = document.getElementById(`ov-name${side}`);
    element.textContent = text;
    if (animate && !first) {
      element.animate(
        [
          { opacity: 0, transform: 'translateY(12px)' },
          { opacity: 1, transform: 'none' },
        ],
        { duration: FADE_MS, easing: 'ease-out' },
      );
    }
  }

  // The old number leaves upwards while the new one comes in from below; a
  // lower score runs the other way.
  setScore(side, text, animate) {
    const key = `score${side}`;
    const old = this.shown[key];
    if (old === text) return;
    this.shown[key] = text;
    const box = this.board.querySelector(`.score-box[data-side="${side}"]`);
    const current = document.getElementById(`ov-score${side}`);
    if (!animate || old === null) {
      for (const leaving of box.querySelectorAll('.score.leaving')) leaving.remove();
      current.textContent = text;
      return;
    }
    const up = Number(text) >= Number(old) ? 1 : -1;
    const leaving = current.cloneNode(true);
    leaving.removeAttribute('id');
    leaving.classList.add('leaving');
    box.append(leaving);
    current.textContent = text;
    const timing = { duration: ROLL_MS, easing: 'cubic-bezier(.2,.8,.2,1)' };
    leaving
      .animate(
        [
          { opacity: 1, transform: 'none' },
          { opacity: 0, transform: `translateY(${-70 * up}%)` },
        ],
        { ...timing, fill: 'forwards' },
      )
      .finished.then(() => leaving.remove(), () => leaving.remove());
    current.animate(
      [
        { opacity: 0, transform: `translateY(${70 * up}%)` },
        { opacity: 1, transform: 'none' },
      ],
      timing,
    );
  }
}
