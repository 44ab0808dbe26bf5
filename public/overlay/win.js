// The win animation: a gold band across the stage with the leading player's
// name, or the word for a drawn game when the scores are level.

const IN_MS = 600;
const HOLD_MS = 3200;
const OUT_MS = 500;

export class WinAnimation {
  constructor() {
    this.root = document.getElementById('win');
    this.band = this.root.querySelector('.win-band');
    this.glow = this.root.querySelector('.win-glow');
    this.title = document.getElementById('win-title');
    this.name = document.getElementById('win-name');
    this.run = null;
  }

  async play(state, animate, t) {
    const tarv = state?.tarv;
    const row = Array.isArray(tarv) && tarv[0] !== null && typeof tarv[0] === 'object' ? tarv[0] : {};
    const score1 = Number(row.pScore1) || 0;
    const score2 = Number(row.pScore2) || 0;
    const winner = score1 === score2 ? '' : String((score1 > score2 ? row.pName1 : row.pName2) ?? '');
    this.title.textContent = t(winner === '' ? 'overlay.draw' : 'overlay.winner');
    this.name.textContent = winner;
    this.root.dataset.winner = winner;

    for (const animation of this.root.getAnimations({ subtree: true })) animation.cancel();
    const run = {};
    this.run = run;
    this.root.dataset.playing = 'true';
    const d = (ms) => (animate ? ms : 0);
    const easing = 'cubic-bezier(.2,.9,.2,1)';
    const enter = [
      this.root.animate([{ opacity: 0 }, { opacity: 1 }], { duration: d(IN_MS / 2), fill: 'forwards' }),
      this.band.animate([{ transform: 'scaleX(0)' }, { transform: 'none' }], { duration: d(IN_MS), easing, fill: 'forwards' }),
      this.glow.animate([{ opacity: 0, transform: 'scale(0.6)' }, { opacity: 1, transform: 'none' }], {
        duration: d(IN_MS * 1.5),
        easing,
        fill: 'forwards',
      }),
      this.title.animate([{ opacity: 0, transform: 'translateY(-30px)' }, { opacity: 1, transform: 'none' }], {
        duration: d(IN_MS),
        delay: d(150),
        easing,
        fill: 'both',
      }),
      this.name.animate([{ opacity: 0, transform: 'scale(1.25)' }, { opacity: 1, transform: 'none' }], {
        duration: d(IN_MS),
        delay: d(250),
        easing,
        fill: 'both',
      }),
    ];
    try {
      await Promise.all(enter.map((a) => a.finished));
      await new Promise((resolve) => setTimeout(resolve, HOLD_MS));
      if (this.run !== run) return;
      await this.root.animate([{ opacity: 1 }, { opacity: 0 }], { duration: d(OUT_MS), fill: 'forwards' }).finished;
    } catch {
      return; // cancelled by a newer request
    }
    if (this.run === run) {
      this.root.dataset.playing = 'false';
      for (const animation of this.root.getAnimations({ subtree: true })) animation.cancel();
    }
  }
}
