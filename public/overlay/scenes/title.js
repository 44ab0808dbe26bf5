// "Starting soon" and the ending: the event's logo and name over a big timer
// with its headline, and the sponsors along the bottom. The section names
// its headline's text (`data-headline`).

import { MAIN_TIMER } from '/shared/flow-members.js';
import { showLogo } from '/shared/show-members.js';
import { SponsorRotator } from '../sponsors.js';
import { TimerView } from '../timer-view.js';
import { SceneLayout, setText } from './layout.js';

export class TitleScene extends SceneLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-title', context);
    this.part('.title-headline').dataset.i18n = root.dataset.headline;
    this.logo = this.slot(this.part('.title-logo'), 'logo');
    this.event = this.part('.title-event');
    this.timer = new TimerView(this.part('.title-clock'), [210, 96]);
    this.band = this.part('.sponsor-band');
    this.sponsors = new SponsorRotator(this.band.querySelector('.sponsor-slot'), () => context.changed());
    this.fit(this.event, [64, 36]);
    this.fit(this.part('.title-headline'), [40, 26]);
  }

  render(state, flow, animate) {
    this.animate = animate;
    const logo = showLogo(state);
    this.image(this.logo, logo.image);
    setText(this.event, flow.match.eventName);
    this.event.hidden = flow.match.eventName === '';
    this.root.dataset.logo = String(logo.image !== '');
    this.timer.set(flow.timers.timers.get(MAIN_TIMER));
    this.sponsors.set(flow.sponsors, this.context.versions.logo ?? '', animate);
    this.band.hidden = !flow.sponsors.visible || this.sponsors.count === 0;
    this.refit();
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
