// A layout with the show's main timer large and the sponsors in a band
// along the bottom (the title scenes and the break; the band's markup comes
// after the scene's own, from its template): the timer runs and the
// sponsors take their turns on every frame, and the sponsors' logos count
// among the scene's files.

import { MAIN_TIMER } from '/shared/flow-members.js';
import { SponsorRotator } from '../sponsors.js';
import { TimerView } from '../timer-view.js';
import { SceneLayout } from './layout.js';

export class ClockLayout extends SceneLayout {
  // `clock`: the selector of the timer's place; `sizes`: its text's
  // [largest, smallest].
  constructor(root, template, context, clock, sizes) {
    super(root, template, context);
    root.append(document.getElementById('tpl-sponsor-band').content.cloneNode(true));
    this.timer = new TimerView(this.part(clock), sizes);
    this.band = this.part('.sponsor-band');
    this.sponsors = new SponsorRotator(this.band.querySelector('.sponsor-slot'), () => context.changed());
  }

  // Draws the timer and the sponsors from the flow's state.
  drawClock(flow, animate) {
    this.timer.set(flow.timers.timers.get(MAIN_TIMER));
    this.sponsors.set(flow.sponsors, this.context.versions.logo ?? '', animate);
    this.band.hidden = !flow.sponsors.visible || this.sponsors.count === 0;
  }

  get missing() {
    return [...super.missing, ...this.sponsors.missing];
  }

  filesChanged(folder, version) {
    super.filesChanged(folder, version);
    if (folder === null || folder === 'imgs/logo') this.sponsors.set(this.sponsors.sponsors, version);
  }

  tick(now) {
    this.timer.tick(now);
    this.sponsors.tick(now);
  }

  refit() {
    super.refit();
    this.timer.refit();
  }
}
