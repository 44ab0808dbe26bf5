// The casters: a card per caster (photo, name, handle, pronouns) under the
// heading, and the match up next along the bottom. The casters are drawn
// here whether or not the game scene's strip shows them (`castersVisible`).

import { SceneLayout } from './layout.js';
import { nextMatchCard } from './next-match.js';

const CARD_SIZES = { name: [46, 26], team: [24, 16] };

export class CastersScene extends SceneLayout {
  constructor(root, context) {
    super(root, 'tpl-scene-casters', context);
    this.cards = this.part('.caster-cards');
    this.castersKey = '';
    this.casterSlots = [];
    this.next = this.part('.casters-next');
    this.nextCard = this.part('.casters-next-card');
    this.nextKey = '';
    this.nextSlots = [];
  }

  render(state, flow, animate) {
    this.animate = animate;
    this.drawCasters(flow.match.casters.filter((caster) => caster !== null && (caster.name !== '' || caster.handle !== '')));
    this.drawNext(flow.upNext.matches[0] ?? null);
    this.refit();
  }

  drawCasters(casters) {
    const key = JSON.stringify(casters);
    if (key === this.castersKey) return;
    this.castersKey = key;
    this.forget(this.casterSlots);
    this.casterSlots = [];
    const template = document.getElementById('tpl-caster-card').content.firstElementChild;
    const cards = casters.map((caster) => {
      const card = template.cloneNode(true);
      const text = (selector, value) => {
        const element = card.querySelector(selector);
        element.textContent = value;
        element.hidden = value === '';
        return element;
      };
      this.fit(text('.caster-card-name', caster.name), [54, 30]);
      this.fit(text('.caster-card-handle', caster.handle), [28, 18]);
      text('.caster-card-pronouns', caster.pronouns);
      // Behind the photo, or in its place: the name's first letter.
      card.querySelector('.caster-card-initial').textContent = [...(caster.name || caster.handle.replace(/^@/, ''))][0] ?? '';
      const photo = this.slot(card.querySelector('.caster-card-photo'), 'member');
      this.image(photo, caster.image, false);
      this.casterSlots.push(photo);
      card.dataset.photo = String(caster.image !== '');
      return card;
    });
    this.cards.replaceChildren(...cards);
    this.cards.dataset.count = String(cards.length);
  }

  drawNext(match) {
    const key = JSON.stringify([match, this.context.language]);
    if (key === this.nextKey) return;
    this.nextKey = key;
    this.forget(this.nextSlots);
    this.nextSlots = [];
    this.next.hidden = match === null;
    if (match === null) {
      this.nextCard.replaceChildren();
      return;
    }
    const { card, slots } = nextMatchCard(match, this, this.context.language, CARD_SIZES);
    this.nextSlots = slots;
    this.nextCard.replaceChildren(card);
  }
}
