// The break: the event's logo, the headline and the timer on the left, the
// matches up next on the right (up to four: their round, players, teams and
// team logos), the sponsors along the bottom.

import { MAIN_TIMER } from '/shared/flow-members.js';
import { showLogo } from '/shared/show-members.js';
import { SponsorRotator } from '../sponsors.js';
import { TimerView } from '../timer-view.js';
import { SceneLayout } from './layout.js';
import { nextMatchCard } from './next-match.js';

export const BREAK_MATCHES = 4;
const CARD_SIZES = { name: [38, 22], team: [22, 15] };

export class BreakScene extends SceneLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-break', context);
    this.logo = this.slot(this.part('.break-logo'), 'logo');
    this.timer = new TimerView(this.part('.break-clock'), [150, 72]);
    this.next = this.part('.break-next');
    this.list = this.part('.break-list');
    this.listKey = '';
    this.listSlots = [];
    this.band = this.part('.sponsor-band');
    this.sponsors = new SponsorRotator(this.band.querySelector('.sponsor-slot'), () => context.changed());
    this.fit(this.part('.break-headline'), [84, 48]);
  }

  render(state, flow, animate) {
    this.animate = animate;
    this.image(this.logo, showLogo(state).image);
    this.timer.set(flow.timers.timers.get(MAIN_TIMER));
    this.drawList(flow.upNext.matches.slice(0, BREAK_MATCHES));
    this.sponsors.set(flow.sponsors, this.context.versions.logo ?? '', animate);
    this.band.hidden = !flow.sponsors.visible || this.sponsors.count === 0;
    this.refit();
  }

  drawList(matches) {
    const key = JSON.stringify([matches, this.context.language]);
    if (key === this.listKey) return;
    this.listKey = key;
    this.forget(this.listSlots);
    const cards = matches.map((match) => nextMatchCard(match, this, this.context.language, CARD_SIZES));
    this.listSlots = cards.flatMap(({ slots }) => slots);
    this.list.replaceChildren(...cards.map(({ card }) => card));
    this.list.dataset.count = String(cards.length);
    this.next.hidden = cards.length === 0;
    this.root.dataset.next = String(cards.length > 0);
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
