// "Starting soon" and the ending: the event's logo and name over a big timer
// with its headline, and the sponsors along the bottom. The section names
// its headline's text (`data-headline`).

import { showLogo } from '/shared/show-members.js';
import { ClockLayout } from './clock-layout.js';
import { setText } from './layout.js';

export class TitleScene extends ClockLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-title', context, '.title-clock', [210, 96]);
    this.part('.title-headline').dataset.i18n = root.dataset.headline;
    this.logo = this.slot(this.part('.title-logo'), 'logo');
    this.event = this.part('.title-event');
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
    this.drawClock(flow, animate);
    this.refit();
  }
}
