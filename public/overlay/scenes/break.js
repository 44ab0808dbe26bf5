// The break: the event's logo, the headline and the timer on the left, the
// matches up next on the right (up to four: their round, players, teams and
// team logos), the sponsors along the bottom.

import { showLogo } from '/shared/show-members.js';
import { ClockLayout } from './clock-layout.js';
import { nextMatchCard } from './next-match.js';

export const BREAK_MATCHES = 4;
const CARD_SIZES = { name: [38, 22], team: [22, 15] };

export class BreakScene extends ClockLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-break', context, '.break-clock', [150, 72]);
    this.logo = this.slot(this.part('.break-logo'), 'logo');
    this.next = this.part('.break-next');
    this.list = this.part('.break-list');
    this.listKey = '';
    this.listSlots = [];
    this.fit(this.part('.break-headline'), [84, 48]);
  }

  render(state, flow, animate) {
    this.animate = animate;
    this.image(this.logo, showLogo(state).image);
    this.drawClock(flow, animate);
    this.drawList(flow.upNext.matches.slice(0, BREAK_MATCHES));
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
}
